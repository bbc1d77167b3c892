#pragma once

#include "presentation/theme.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QString>
#include <QUrl>

// The shell's icons, drawn as vector shapes in any colour so that one shape serves every
// state of the sidebar and the account page. Names: shield, shieldOutline, globe,
// globeOutline, gear, gearOutline, person, personOutline, accountCircle, crown, logout.
// Not final: QML derives a class of its own from the types it creates.
class ShellIcon : public QQuickPaintedItem {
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

// An image drawn inside a rounded rectangle (the brand logo of the sidebar). Not final, as above.
class RoundedImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit RoundedImage(QQuickItem *parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

    void paint(QPainter *painter) override;

signals:
    void sourceChanged();
    void radiusChanged();

private:
    QUrl m_source;
    qreal m_radius = 0;
    QImage m_image;
};
