#include "painted_texture_item.h"

#include "presentation/theme.h"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>

PaintedTextureItem::PaintedTextureItem(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void PaintedTextureItem::paint(QPainter *) {}

QSGNode *PaintedTextureItem::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(oldNode);
    // Whole pixels, as QQuickPaintedItem sizes its image.
    const QSize itemSize(qRound(width()), qRound(height()));
    if (itemSize.isEmpty() || !window()) {
        delete node;
        return nullptr;
    }

    const qreal ratio = window()->effectiveDevicePixelRatio();
    QImage image(itemSize * ratio, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) { // too large to allocate
        delete node;
        return nullptr;
    }
    image.fill(ThemeTable::color(ThemeTable::Transparent));
    {
        QPainter painter(&image);
        if (antialiasing())
            painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                                   QPainter::SmoothPixmapTransform);
        painter.scale(image.width() / qreal(itemSize.width()),
                      image.height() / qreal(itemSize.height()));
        paint(&painter);
    }

    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true); // and so deletes the texture a new one replaces
    }
    // The texture shares the image's pixels (a raster pixmap or an image to upload) and the
    // image goes at the end of this function: one copy stays.
    node->setTexture(window()->createTextureFromImage(image, QQuickWindow::TextureHasAlphaChannel));
    node->setFiltering(smooth() ? QSGTexture::Linear : QSGTexture::Nearest);
    node->setRect(QRectF(QPointF(0, 0), QSizeF(itemSize)));
    return node;
}

void PaintedTextureItem::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemDevicePixelRatioHasChanged)
        update();
    QQuickItem::itemChange(change, value);
}
