#include "rounded_image.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

using namespace Qt::StringLiterals;

RoundedImage::RoundedImage(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RoundedImage::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    // Resources only: the shell shows its own artwork.
    const QString path =
        source.scheme() == u"qrc"_s ? u":"_s + source.path() : source.toLocalFile();
    m_image = QImage(path);
    emit sourceChanged();
    update();
}

void RoundedImage::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void RoundedImage::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    const QRectF area(0, 0, width(), height());
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(area, m_radius, m_radius);
    painter->setClipPath(clip);
    // Scaled down once per paint with a proper filter; the artwork is much larger than 30 px.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QImage scaled = m_image.scaled((area.size() * ratio).toSize(), Qt::IgnoreAspectRatio,
                                         Qt::SmoothTransformation);
    painter->drawImage(area, scaled);
}
