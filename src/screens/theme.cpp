#include "theme.h"

#include <QFontDatabase>
#include <QResource>
#include <QStringList>

QString Theme::iconFontFamily()
{
    static const QString family = [] {
        // Stored uncompressed (CMakeLists.txt): the font database reads it where it lies in
        // the executable, and only the pages of the glyphs drawn are ever loaded. A copy on the
        // heap would cost a third of a megabyte for the whole run.
        const QResource font(QStringLiteral(":/Velmora/assets/fonts/MaterialIcons-Regular.ttf"));
        if (!font.isValid())
            return QString();
        const QByteArray bytes =
            font.compressionAlgorithm() == QResource::NoCompression
                ? QByteArray::fromRawData(reinterpret_cast<const char *>(font.data()),
                                          qsizetype(font.size()))
                : font.uncompressedData();
        const int id = QFontDatabase::addApplicationFontFromData(bytes);
        return id < 0 ? QString()
                      : QFontDatabase::applicationFontFamilies(id).value(0);
    }();
    return family;
}

QColor Theme::alpha(const QColor &colour, qreal opacity)
{
    QColor result = colour;
    result.setAlphaF(float(colour.alphaF() * opacity));
    return result;
}
