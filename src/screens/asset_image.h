#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// Reads one of the client's own images (a resource path such as ":/Velmora/assets/logo.png")
// in the format its name's suffix gives, and no other. A reader left to find the format out
// asks every installed image plugin in turn, which loads them all (SVG with the Qt SVG
// library, JPEG with libjpeg, GIF, ...) and keeps them for the rest of the run; the ICO plugin
// does the same for the PNG image inside an icon file. With a valid size, the image comes at
// that size (smoothly scaled, as the reader does it while decoding), so that the file's full
// size is never held: the 512-pixel logo alone would take a megabyte. Null when the file
// cannot be read.
QImage readAssetImage(const QString &path, QSize size = QSize());
