#include "asset_image.h"

#include <QFileInfo>
#include <QImageReader>

QImage readAssetImage(const QString &path)
{
    QImageReader reader(path, QFileInfo(path).suffix().toLower().toLatin1());
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}
