// Draws the client's mark, an amber shield with a keyhole on the night-blue background, and
// writes it as the logo (PNG) and as the executable's icon (ICO).
//
//   make_assets <assets folder>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <cstdio>

namespace {

const QColor background(0x08, 0x17, 0x29); // page background
const QColor accent(0xEF, 0xB3, 0x23);     // accent colour
const QColor rim(0x1C, 0x33, 0x4F);        // a lighter blue edge, so the tile reads on dark

// The mark drawn on a size × size canvas; all geometry is in a 256-unit design square.
QImage drawMark(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 256.0, size / 256.0);

    // Rounded tile.
    painter.setPen(QPen(rim, 4));
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(6, 6, 244, 244), 56, 56);

    // Shield: a gently arched top, straight upper sides, curving to a point.
    QPainterPath shield;
    shield.moveTo(128, 36);
    shield.cubicTo(152, 50, 178, 56, 204, 56);
    shield.lineTo(204, 118);
    shield.cubicTo(204, 168, 172, 202, 128, 222);
    shield.cubicTo(84, 202, 52, 168, 52, 118);
    shield.lineTo(52, 56);
    shield.cubicTo(78, 56, 104, 50, 128, 36);
    shield.closeSubpath();

    // Keyhole cut out of the shield: a round head over a tapering slot.
    QPainterPath keyhole;
    keyhole.addEllipse(QPointF(128, 112), 22, 22);
    QPainterPath slot;
    slot.moveTo(118, 122);
    slot.lineTo(138, 122);
    slot.lineTo(146, 170);
    slot.lineTo(110, 170);
    slot.closeSubpath();
    keyhole = keyhole.united(slot);

    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawPath(shield.subtracted(keyhole));
    painter.end();
    return image;
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An icon file with a single 256 × 256 image of 32 bits per pixel, stored as PNG as Windows
// does for that size.
QByteArray icoBytes(const QImage &image)
{
    const QByteArray png = pngBytes(image);
    QByteArray ico;
    auto put16 = [&ico](quint16 value) {
        value = qToLittleEndian(value);
        ico.append(reinterpret_cast<const char *>(&value), sizeof(value));
    };
    auto put32 = [&ico](quint32 value) {
        value = qToLittleEndian(value);
        ico.append(reinterpret_cast<const char *>(&value), sizeof(value));
    };
    // Header: reserved, type 1 (icon), one image.
    put16(0);
    put16(1);
    put16(1);
    // Directory entry: width and height 0 mean 256; no palette; reserved; one plane;
    // 32 bits per pixel; data size; data offset (right after this entry).
    ico.append(char(0));
    ico.append(char(0));
    ico.append(char(0));
    ico.append(char(0));
    put16(1);
    put16(32);
    put32(quint32(png.size()));
    put32(6 + 16);
    ico.append(png);
    return ico;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s (%lld bytes)\n", qPrintable(path), static_cast<long long>(bytes.size()));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_assets <assets folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    // 512 pixels keeps the logo sharp at 72 logical pixels on a 300 % display.
    const bool ok =
        writeFile(folder.filePath(QStringLiteral("logo.png")), pngBytes(drawMark(512))) &&
        writeFile(folder.filePath(QStringLiteral("app_icon.ico")), icoBytes(drawMark(256)));
    return ok ? 0 : 1;
}
