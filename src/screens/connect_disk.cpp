#include "connect_disk.h"

#include <QPainter>
#include <QRadialGradient>
#include <cmath>

namespace {

QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(float(colour.alphaF() * alpha));
    return colour;
}

} // namespace

ConnectDisk::ConnectDisk(QQuickItem *parent) : PaintedTextureItem(parent)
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
