#pragma once

#include "presentation/theme.h"
#include "screens/painted_texture_item.h"

#include <QColor>
#include <QQmlEngine>

// The VPN home page's connect button, drawn in C++: the activity arc, the glowing disk and the
// power symbol. Each repaints only when one of its own properties changes; the button's
// motion (breathing, turning) comes from transforms applied to the items, which cost no
// repaint.

// _ArcPainter: three quarters of a circle, 3 wide with round ends, from twelve o'clock
// clockwise to nine o'clock. The stroke's centre line is the circle inscribed in the item
// less half the stroke, so a 163 x 163 item draws a circle of 160 with nothing cut off.
// Not final: QML derives a class of its own from the types it creates.
class ConnectArc : public PaintedTextureItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // How many times the arc was painted (for tests: a turning arc must not repaint).
    Q_PROPERTY(int paintCount READ paintCount NOTIFY painted)

public:
    static constexpr qreal StrokeWidth = 3.0;

    explicit ConnectArc(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    int paintCount() const { return m_paintCount; }

    void paint(QPainter *painter) override;

signals:
    void colorChanged();
    void painted();

private:
    QColor m_color = ThemeTable::color(ThemeTable::Text);
    int m_paintCount = 0;
};
