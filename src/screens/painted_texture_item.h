#pragma once

#include <QQmlEngine>
#include <QQuickItem>

class QPainter;

// An item drawn with QPainter into an image that becomes its texture: the base of the
// screens' own drawn shapes (the connect button's parts, the shell's icons, the logo).
// paint() runs whenever the scene graph asks for the item's content: after update(), a change
// of size, of the window or of its pixel ratio. Transforms, opacity and moves cost no repaint.
//
// Used instead of QQuickPaintedItem, whose node under the software renderer keeps two full
// copies of the pixels while the item is shown (the texture shares the pixmap it is made from,
// and the first paint detaches it): 264 KB for nothing on the connect button's disk alone. Here
// the image painted is handed to the texture and not kept.
class PaintedTextureItem : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit PaintedTextureItem(QQuickItem *parent = nullptr);

    // Draws the item in its own coordinates (0, 0, width, height) on a transparent image of
    // its size times the pixel ratio. Runs on the scene graph's thread while the interface
    // thread waits, as QQuickPaintedItem::paint() does.
    virtual void paint(QPainter *painter);

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
};
