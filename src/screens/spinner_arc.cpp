/*
 * Paints an open ring in one colour and line width; each setter ignores an equal value and
 * otherwise signals and requests a repaint.
 */
#include "spinner_arc.h"

#include <QPainter>
#include <QPen>

SpinnerArc::SpinnerArc(QQuickItem *parent) : PaintedTextureItem(parent)
{
    setAntialiasing(true);
}

void SpinnerArc::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void SpinnerArc::setLineWidth(qreal width)
{
    if (qFuzzyCompare(width, m_lineWidth))
        return;
    m_lineWidth = width;
    emit lineWidthChanged();
    update();
}

void SpinnerArc::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, m_lineWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    // The pen is centred on the arc, so half its width must fit inside the item: width 1.5 gives
    // an inset of 0.75.
    const qreal inset = m_lineWidth / 2;
    const QRectF ring(inset, inset, width() - m_lineWidth, height() - m_lineWidth);
    // Three quarters of a ring; angles in sixteenths of a degree.
    painter->drawArc(ring, 90 * 16, -270 * 16);
}
