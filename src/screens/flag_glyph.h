#pragma once

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>

// A short text, in practice a flag emoji, drawn once per text, size and pixel density into
// a picture that every item showing the same text shares. Laid out like a Text of that pixel
// size in the application font, and drawn the same way, in black as a Text's default.
//
// Why not a Text: Qt 6.4 takes a colour emoji's advance and bearings from its bitmap, which
// it decodes (a PNG) again each time the text is laid out, twice per layout. A server list
// lays out a dozen flags at once whenever it takes in a catalogue; this draws each flag once.
// Not final: QML derives a class of its own from the types it creates.
class FlagGlyph : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int pixelSize READ pixelSize WRITE setPixelSize NOTIFY pixelSizeChanged)

public:
    explicit FlagGlyph(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    int pixelSize() const { return m_pixelSize; }
    void setPixelSize(int pixelSize);

    // What the item shows for text at pixelSize on a screen of devicePixelRatio, with the size
    // a Text would take (in device-independent pixels). Shared while it stays in the cache of
    // the most recent pictures; a null image for an empty text.
    struct Picture {
        QSizeF size{0, 0};
        QImage image;
    };
    static Picture picture(const QString &text, int pixelSize, qreal devicePixelRatio);

signals:
    void textChanged();
    void pixelSizeChanged();

protected:
    void updatePolish() override;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void refresh();
    qreal devicePixelRatio() const;

    QString m_text;
    int m_pixelSize = 12;
    QImage m_image;
    bool m_imageChanged = false;
};
