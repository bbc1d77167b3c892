#include "connect_arc.h"

#include <QPainter>

ConnectArc::ConnectArc(QQuickItem *parent) : PaintedTextureItem(parent)
{
    setAntialiasing(true);
}

void ConnectArc::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void ConnectArc::paint(QPainter *painter)
{
    ++m_paintCount;
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, StrokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    const qreal inset = StrokeWidth / 2;
    const QRectF circle = boundingRect().adjusted(inset, inset, -inset, -inset);
    // Angles in sixteenths of a degree, counter-clockwise from three o'clock: start at twelve
    // and sweep three quarters clockwise.
    painter->drawArc(circle, 90 * 16, -270 * 16);
    emit painted();
}
