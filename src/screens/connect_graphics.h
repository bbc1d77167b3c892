#pragma once

#include "presentation/theme.h"

#include <QColor>
#include <QPainterPath>
#include <QQmlEngine>
#include <QQuickPaintedItem>

// The VPN home page's connect button, drawn in C++: the activity arc, the glowing disk and the
// power symbol. Each repaints only when one of its own properties changes; the button's
// motion (breathing, turning) comes from transforms applied to the items, which cost no
// repaint.

// _ArcPainter: three quarters of a circle, 3 wide with round ends, from twelve o'clock
// clockwise to nine o'clock. The stroke's centre line is the circle inscribed in the item
// less half the stroke, so a 163 x 163 item draws a circle of 160 with nothing cut off.
// Not final: QML derives a class of its own from the types it creates.
class ConnectArc : public QQuickPaintedItem {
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

// The button's disk: a circle `diameter` across filled with a radial gradient of the colour
// (30 % in the centre, 10 % at the rim), outlined 2.5 wide in the full colour, over a glow of
// the colour at 30 % (blur 30, spread 5). The item is larger than the disk by the glow's
// reach on every side (its implicit size); the disk sits in its centre.
// Not final, as above.
class ConnectDisk : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal diameter READ diameter WRITE setDiameter NOTIFY diameterChanged)

public:
    static constexpr qreal BorderWidth = 2.5;
    static constexpr qreal GlowBlur = 30.0;
    static constexpr qreal GlowSpread = 5.0;
    static constexpr qreal GlowOpacity = 0.3;
    // The blur radius as a Gaussian's standard deviation, as the toolkit's shadows convert it.
    static qreal glowSigma() { return GlowBlur * 0.57735 + 0.5; }
    // How far the glow reaches beyond the disk's rim before it fades out.
    static qreal glowReach() { return GlowSpread + 3 * glowSigma(); }
    // The glow's strength (0..1) at distance r from the centre of a disk of radius `radius`.
    static qreal glowAt(qreal r, qreal radius);

    explicit ConnectDisk(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    qreal diameter() const { return m_diameter; }
    void setDiameter(qreal diameter);

    void paint(QPainter *painter) override;

signals:
    void colorChanged();
    void diameterChanged();

private:
    void updateImplicitSize();

    QColor m_color = ThemeTable::color(ThemeTable::Text);
    qreal m_diameter = 140;
};

// A power symbol (a ring open at the top, crossed by a bar) in a square item: solid when
// `filled`, else only its contour.
// Not final, as above.
class PowerSymbol : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool filled READ filled WRITE setFilled NOTIFY filledChanged)

public:
    explicit PowerSymbol(QQuickItem *parent = nullptr);

    // The solid symbol in a 24 x 24 box.
    static QPainterPath shape();

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    bool filled() const { return m_filled; }
    void setFilled(bool filled);

    void paint(QPainter *painter) override;

signals:
    void colorChanged();
    void filledChanged();

private:
    QColor m_color = ThemeTable::color(ThemeTable::Text);
    bool m_filled = false;
};
