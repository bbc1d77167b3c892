#pragma once

#include "presentation/theme.h"
#include "screens/painted_texture_item.h"

#include <QColor>
#include <QPainterPath>
#include <QQmlEngine>
#include <QString>

// The shell's icons, drawn as vector shapes in any colour so that one shape serves every
// state of the sidebar and the account page. Names: shield, shieldOutline, globe,
// globeOutline, gear, gearOutline, person, personOutline, accountCircle, crown, logout.
// Not final: QML derives a class of its own from the types it creates.
class ShellIcon : public PaintedTextureItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit ShellIcon(QQuickItem *parent = nullptr);

    // The shape in a 24 x 24 box; empty for an unknown name.
    static QPainterPath shape(const QString &name);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    void paint(QPainter *painter) override;

signals:
    void nameChanged();
    void colorChanged();

private:
    QString m_name;
    QColor m_color = ThemeTable::color(ThemeTable::Text);
    QPainterPath m_shape;
};
