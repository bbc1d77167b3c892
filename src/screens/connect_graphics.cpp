#include "connect_graphics.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <cmath>

namespace {

QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(float(colour.alphaF() * alpha));
    return colour;
}

} // namespace

// ---- ConnectArc -----------------------------------------------------------------------------

ConnectArc::ConnectArc(QQuickItem *parent) : QQuickPaintedItem(parent)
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

// ---- ConnectDisk ----------------------------------------------------------------------------

ConnectDisk::ConnectDisk(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    updateImplicitSize();
}

qreal ConnectDisk::glowAt(qreal r, qreal radius)
{
    // A disk blurred by a Gaussian, seen along one radius: for a disk much wider than the blur
    // the edge profile is that of a blurred straight edge.
    const qreal edge = radius + GlowSpread;
    return 0.5 * std::erfc((r - edge) / (glowSigma() * std::sqrt(2.0)));
}

void ConnectDisk::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void ConnectDisk::setDiameter(qreal diameter)
{
    if (qFuzzyCompare(diameter, m_diameter))
        return;
    m_diameter = diameter;
    emit diameterChanged();
    updateImplicitSize();
    update();
}

void ConnectDisk::updateImplicitSize()
{
    const qreal side = std::ceil(m_diameter + 2 * glowReach());
    setImplicitSize(side, side);
}

void ConnectDisk::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    const QPointF centre = boundingRect().center();
    const qreal radius = m_diameter / 2;

    // Glow, under the disk: the disk's translucent fill lets it show through, as a shadow does.
    const qreal reach = radius + glowReach();
    QRadialGradient glow(centre, reach);
    constexpr int Stops = 24;
    for (int i = 0; i <= Stops; ++i) {
        const qreal t = qreal(i) / Stops;
        glow.setColorAt(t, withAlpha(m_color, GlowOpacity * glowAt(t * reach, radius)));
    }
    painter->setBrush(glow);
    painter->drawEllipse(centre, reach, reach);

    QRadialGradient fill(centre, radius);
    fill.setColorAt(0, withAlpha(m_color, 0.3));
    fill.setColorAt(1, withAlpha(m_color, 0.1));
    painter->setBrush(fill);
    painter->drawEllipse(centre, radius, radius);

    // The outline lies inside the disk's edge, as a box's border does.
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(m_color, BorderWidth));
    const qreal ring = radius - BorderWidth / 2;
    painter->drawEllipse(centre, ring, ring);
}

// ---- PowerSymbol ----------------------------------------------------------------------------

PowerSymbol::PowerSymbol(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

QPainterPath PowerSymbol::shape()
{
    QPainterPath lines;
    // The ring, centre (12, 13), open 80 degrees around twelve o'clock.
    const QRectF ring(4.5, 5.5, 15, 15);
    lines.arcMoveTo(ring, 130);
    lines.arcTo(ring, 130, 280);
    // The bar, from above the ring to its middle.
    lines.moveTo(12, 2.8);
    lines.lineTo(12, 12);
    QPainterPathStroker stroker;
    stroker.setWidth(3.2);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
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
