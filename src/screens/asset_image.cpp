/*
 * Decodes one image with the reader pinned to the lowercased suffix, so LOGO.PNG still reads as
 * png.
 */
#include "asset_image.h"

#include <QFileInfo>
#include <QImageReader>

QImage readAssetImage(const QString &path, QSize size)
{
    QImageReader reader(path, QFileInfo(path).suffix().toLower().toLatin1());
    reader.setAutoDetectImageFormat(false);
    if (size.isValid())
        reader.setScaledSize(size);
    return reader.read();
}
