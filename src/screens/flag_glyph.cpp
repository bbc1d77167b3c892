#include "flag_glyph.h"

#include "presentation/theme.h"

#include <QCache>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <cmath>

namespace {

struct PictureKey {
    QString text;
    int pixelSize;
    qreal devicePixelRatio;
    bool operator==(const PictureKey &) const = default;
};

size_t qHash(const PictureKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.pixelSize, key.devicePixelRatio);
}

// Enough for every flag a catalogue has at two densities; the texts come from the service,
// so the number of them is not trusted. A picture is a few kilobytes.
constexpr int CachedPictures = 256;

} // namespace

FlagGlyph::FlagGlyph(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void FlagGlyph::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    refresh();
    emit textChanged();
}

void FlagGlyph::setPixelSize(int pixelSize)
{
    if (pixelSize == m_pixelSize)
        return;
    m_pixelSize = pixelSize;
    refresh();
    emit pixelSizeChanged();
}

FlagGlyph::Picture FlagGlyph::picture(const QString &text, int pixelSize, qreal devicePixelRatio)
{
    if (text.isEmpty() || pixelSize <= 0 || !(devicePixelRatio > 0))
        return {};
    static QCache<PictureKey, Picture> cache(CachedPictures);
    const PictureKey key{text, pixelSize, devicePixelRatio};
    if (const Picture *cached = cache.object(key))
        return *cached;

    // A Text's font and box: the application font at that pixel size, as wide as the text's
    // advance and as tall as the font's line, rounded up to whole pixels as a Text does.
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    const QFontMetricsF metrics(font);
    auto *made = new Picture;
    made->size = QSizeF(metrics.horizontalAdvance(text), std::ceil(metrics.height()));
    made->image = QImage(QSize(int(std::ceil(made->size.width() * devicePixelRatio)),
                               int(std::ceil(made->size.height() * devicePixelRatio))),
                         QImage::Format_ARGB32_Premultiplied);
    made->image.setDevicePixelRatio(devicePixelRatio);
    made->image.fill(ThemeTable::color(ThemeTable::Transparent));
    QPainter painter(&made->image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    painter.setFont(font); // and the painter's own pen, black like a Text's own colour
    painter.drawText(QPointF(0, metrics.ascent()), text);
    painter.end();
    const Picture result = *made;
    cache.insert(key, made);
    return result;
}

qreal FlagGlyph::devicePixelRatio() const
{
    return window() ? window()->effectiveDevicePixelRatio() : qApp->devicePixelRatio();
}

void FlagGlyph::refresh()
{
    // The size now, for the layout around it; the picture at the next polish, when the window
    // (and with it the pixel density) is known.
    const Picture shown = picture(m_text, m_pixelSize, devicePixelRatio());
    setImplicitSize(shown.size.width(), shown.size.height());
    polish();
}

void FlagGlyph::updatePolish()
{
    const QImage image = picture(m_text, m_pixelSize, devicePixelRatio()).image;
    if (image.cacheKey() == m_image.cacheKey())
        return;
    m_image = image;
    m_imageChanged = true;
    update();
}

void FlagGlyph::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemDevicePixelRatioHasChanged || (change == ItemSceneChange && value.window))
        polish();
    QQuickItem::itemChange(change, value);
}

QSGNode *FlagGlyph::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(old);
    if (m_image.isNull() || !window()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        m_imageChanged = true;
    }
    if (m_imageChanged) {
        node->setTexture(window()->createTextureFromImage(m_image));
        m_imageChanged = false;
    }
    // The picture at its own size, where a Text would draw it.
    node->setRect(QRectF(QPointF(0, 0), m_image.deviceIndependentSize()));
    return node;
}
