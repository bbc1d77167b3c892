/*
 * Builds each icon as a filled area in a 24 x 24 box and paints it with one brush, scaled to the
 * item. Outlines are strokes converted to areas, and holes are cut out so that the background
 * shows through in any colour. setName builds and keeps the path, so a repaint for a new colour or
 * size reuses it.
 */
#include "shell_icon.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QTransform>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr qreal Box = 24.0;
constexpr qreal Line = 1.8;

// Returns the area the pen would cover, which paint can fill and the shapes can unite or subtract.
// Half the width falls on each side of the path: a circle of radius 9 reaches 9.9 at the default
// width.
QPainterPath stroked(const QPainterPath &path, qreal width = Line)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setCapStyle(Qt::RoundCap);
    return stroker.createStroke(path).simplified();
}

QPainterPath circle(qreal cx, qreal cy, qreal r)
{
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    return path;
}

QPainterPath shieldPath()
{
    QPainterPath path;
    path.moveTo(12, 2.5);
    path.lineTo(19.5, 5.5);
    path.lineTo(19.5, 11);
    path.cubicTo(19.5, 16.2, 16.3, 20.2, 12, 21.5);
    path.cubicTo(7.7, 20.2, 4.5, 16.2, 4.5, 11);
    path.lineTo(4.5, 5.5);
    path.closeSubpath();
    return path;
}

// Meridian, equator and axis of the globe.
QPainterPath globeLines()
{
    // The axis and equator are open lines with no area, so this path has to pass through stroked
    // before it is filled.
    QPainterPath path;
    path.addEllipse(QPointF(12, 12), 4, 9);
    path.moveTo(3, 12);
    path.lineTo(21, 12);
    path.moveTo(12, 3);
    path.lineTo(12, 21);
    return path;
}

QPainterPath gearBody()
{
    QPainterPath body = circle(12, 12, 7);
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        // The top tooth spans y 1.5 to 7.5 while the body's edge is at y 5; the overlap joins them
        // in one piece.
        tooth.addRoundedRect(QRectF(10, 1.5, 4, 6), 1, 1);
        // Qt applies the last call first: move the centre to the origin, turn, move back. At i = 2
        // the tooth's top (12, 1.5) lands at (22.5, 12).
        body = body.united(
            QTransform().translate(12, 12).rotate(45.0 * i).translate(-12, -12).map(tooth));
    }
    return body.simplified();
}

QPainterPath shouldersPath()
{
    QPainterPath path;
    path.moveTo(4.5, 20);
    path.lineTo(4.5, 18.5);
    path.cubicTo(4.5, 15.6, 8.3, 14, 12, 14);
    path.cubicTo(15.7, 14, 19.5, 15.6, 19.5, 18.5);
    path.lineTo(19.5, 20);
    path.closeSubpath();
    return path;
}

QPainterPath crownPath()
{
    QPainterPath path;
    path.moveTo(3, 7.5);
    path.lineTo(7.5, 11.5);
    path.lineTo(12, 4.5);
    path.lineTo(16.5, 11.5);
    path.lineTo(21, 7.5);
    path.lineTo(19, 17);
    path.lineTo(5, 17);
    path.closeSubpath();
    path.addRoundedRect(QRectF(5, 18.3, 14, 2.2), 0.8, 0.8);
    return path;
}

// Comes back already stroked, unlike the other path helpers, because filling these open lines
// would shade the doorway.
QPainterPath logoutPath()
{
    QPainterPath door;
    door.moveTo(10, 4);
    door.lineTo(5, 4);
    door.lineTo(5, 20);
    door.lineTo(10, 20);
    door.moveTo(10, 12);
    door.lineTo(20, 12);
    door.moveTo(16, 8);
    door.lineTo(20, 12);
    door.lineTo(16, 16);
    return stroked(door, 2);
}

} // namespace

ShellIcon::ShellIcon(QQuickItem *parent) : PaintedTextureItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(24, 24);
}

QPainterPath ShellIcon::shape(const QString &name)
{
    if (name == u"shield"_s)
        return shieldPath();
    if (name == u"shieldOutline"_s)
        return stroked(shieldPath());
    if (name == u"globe"_s)
        return circle(12, 12, 10).subtracted(stroked(globeLines(), 1.6));
    if (name == u"globeOutline"_s)
        return stroked(circle(12, 12, 9)).united(stroked(globeLines(), 1.4));
    if (name == u"gear"_s)
        return gearBody().subtracted(circle(12, 12, 3));
    if (name == u"gearOutline"_s)
        return stroked(gearBody(), 1.6).united(stroked(circle(12, 12, 3), 1.6));
    if (name == u"person"_s)
        return circle(12, 8, 4).united(shouldersPath());
    if (name == u"personOutline"_s)
        return stroked(circle(12, 8, 3.5)).united(stroked(shouldersPath()));
    if (name == u"accountCircle"_s) {
        QPainterPath shoulders;
        shoulders.addEllipse(QPointF(12, 20.5), 7, 5);
        // The shoulders reach below the disc, so they are clipped to radius 8.4 before being cut
        // out, which leaves a rim of 1.6.
        return circle(12, 12, 10)
            .subtracted(circle(12, 9.5, 3.4))
            .subtracted(shoulders.intersected(circle(12, 12, 8.4)));
    }
    if (name == u"crown"_s)
        return crownPath();
    if (name == u"logout"_s)
        return logoutPath();
    // An empty path makes paint return without drawing.
    return QPainterPath();
}

void ShellIcon::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    m_shape = shape(name);
    emit nameChanged();
    update();
}

void ShellIcon::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void ShellIcon::paint(QPainter *painter)
{
    if (m_shape.isEmpty())
        return;
    const qreal side = std::min(width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    // Centres the square before scaling, so the offset stays in item units. A 48 x 36 item gives
    // side 36, offset (6, 0) and scale 1.5.
    painter->translate((width() - side) / 2, (height() - side) / 2);
    painter->scale(side / Box, side / Box);
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_color);
    painter->drawPath(m_shape);
}
