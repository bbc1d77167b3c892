#pragma once

#include "presentation/theme.h"
#include "screens/painted_texture_item.h"

#include <QColor>

// A thin open ring, the moving part of the small progress spinners (SmallSpinner.qml turns
// it). Painted once per size or colour; the turning is a rotation of the finished texture.
// Not final: QML derives a class of its own from the types it creates.
class SpinnerArc : public PaintedTextureItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY lineWidthChanged)

public:
    explicit SpinnerArc(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    qreal lineWidth() const { return m_lineWidth; }
    void setLineWidth(qreal width);

    void paint(QPainter *painter) override;

signals:
    void colorChanged();
    void lineWidthChanged();

private:
    QColor m_color = ThemeTable::color(ThemeTable::Text);
    qreal m_lineWidth = 1.5;
};
