#pragma once

#include "presentation/theme.h"
#include "screens/painted_texture_item.h"

#include <QColor>
#include <QQmlEngine>

// The connect button's disk: a circle `diameter` across filled with a radial gradient of the
// colour (30 % in the centre, 10 % at the rim), outlined 2.5 wide in the full colour, over a
// glow of the colour at 30 % (blur 30, spread 5). The item is larger than the disk by the
// glow's reach on every side (its implicit size); the disk sits in its centre. It repaints only
// when one of its own properties changes.
// Not final: QML derives a class of its own from the types it creates.
class ConnectDisk : public PaintedTextureItem {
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
