/*
 * Keeps one copy of the picture, read at the item's size in device pixels, and draws it through an
 * optional rounded clip. Setting a source drops that copy, and the next paint reads the new one.
 */
#include "rounded_image.h"

#include "screens/asset_image.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

using namespace Qt::StringLiterals;

RoundedImage::RoundedImage(QQuickItem *parent) : PaintedTextureItem(parent)
{
    setAntialiasing(true);
}

void RoundedImage::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    // Resources only: the shell shows its own artwork.
    m_path = source.scheme() == u"qrc"_s ? u":"_s + source.path() : source.toLocalFile();
    // The test in paint() compares sizes only, so without this a new source would still show the
    // old picture.
    m_scaled = QImage();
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
    const QRectF area(0, 0, width(), height());
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // An item of 30 x 30 at a ratio of 1.5 needs 45 x 45 pixels.
    const QSize pixels = (area.size() * ratio).toSize();
    if (pixels.isEmpty())
        return;
    // Read at the size it is drawn, once per size; the artwork is much larger than 30 px.
    if (m_scaled.size() != pixels)
        m_scaled = readAssetImage(m_path, pixels);
    // A null image has size 0 x 0, which never equals pixels, so the next paint tries the read
    // again.
    if (m_scaled.isNull())
        return;
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(area, m_radius, m_radius);
        painter->setClipPath(clip);
    }
    painter->drawImage(area, m_scaled);
}
