/*
 * Builds the symbol once as a path in a 24 x 24 box, then scales and centres it in the item on
 * each paint. The setters signal and ask for a repaint only when the value differs.
 */
#include "power_symbol.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <algorithm>

PowerSymbol::PowerSymbol(QQuickItem *parent) : PaintedTextureItem(parent)
{
    setAntialiasing(true);
}

QPainterPath PowerSymbol::shape()
{
    QPainterPath lines;
    // The ring, centre (12, 13), open 80 degrees around twelve o'clock.
    const QRectF ring(4.5, 5.5, 15, 15);
    // Angles run counter-clockwise from three o'clock: 130 + 280 = 410, which is 50 again, so the
    // gap lies between 50 and 130.
    lines.arcMoveTo(ring, 130);
    lines.arcTo(ring, 130, 280);
    // The bar, from above the ring to its middle.
    lines.moveTo(12, 2.8);
    lines.lineTo(12, 12);
    QPainterPathStroker stroker;
    stroker.setWidth(3.2);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    // Merges the overlapping outlines of ring and bar, so the contour mode shows no edges inside
    // the symbol.
    return stroker.createStroke(lines).simplified();
}

void PowerSymbol::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void PowerSymbol::setFilled(bool filled)
{
    if (filled == m_filled)
        return;
    m_filled = filled;
    emit filledChanged();
    update();
}

void PowerSymbol::paint(QPainter *painter)
{
    static const QPainterPath symbol = shape();
    painter->setRenderHint(QPainter::Antialiasing);
    const qreal scale = std::min(width(), height()) / 24.0;
    // A 48 x 24 item gives scale 1 and a left margin of 12.
    painter->translate((width() - 24 * scale) / 2, (height() - 24 * scale) / 2);
    painter->scale(scale, scale);
    if (m_filled) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(m_color);
    } else {
        // A hairline of about 1.5 device pixels whatever the size.
        painter->setPen(QPen(m_color, 1.5 / scale));
        painter->setBrush(Qt::NoBrush);
    }
    painter->drawPath(symbol);
}
