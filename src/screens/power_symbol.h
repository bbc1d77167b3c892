#pragma once

#include "presentation/theme.h"
#include "screens/painted_texture_item.h"

#include <QColor>
#include <QPainterPath>
#include <QQmlEngine>

// A power symbol (a ring open at the top, crossed by a bar) in a square item: solid when
// `filled`, else only its contour. The connect button's symbol; it repaints only when one of
// its own properties changes.
// Not final: QML derives a class of its own from the types it creates.
class PowerSymbol : public PaintedTextureItem {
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
