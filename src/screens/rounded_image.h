#pragma once

#include "screens/painted_texture_item.h"

#include <QImage>
#include <QQmlEngine>
#include <QUrl>

// An image drawn inside a rounded rectangle (the brand logo of the sidebar), or square with
// a radius of 0 (the logo of the sign-in screens, whose artwork has its own corners). Reads
// the client's own PNG files.
// Not final: QML derives a class of its own from the types it creates.
class RoundedImage : public PaintedTextureItem {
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
    QString m_path;
    qreal m_radius = 0;
    // The artwork at the size it is drawn; the full-size original is not kept (a 512-pixel
    // logo drawn at 30 would hold a megabyte for nothing).
    QImage m_scaled;
};
