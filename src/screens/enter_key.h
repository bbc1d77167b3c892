#pragma once

#include <QObject>
#include <QQmlEngine>

// Enter and Return click the control it is attached to, as Space does for Qt's buttons:
//
//     Button { EnterKey.clicks: true; onClicked: ... }
//
// The key press emits the control's clicked() signal and goes no further; a key held down
// clicks once.
class EnterKey : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_ATTACHED(EnterKey)
    QML_UNCREATABLE("EnterKey is an attached property")
    Q_PROPERTY(bool clicks READ clicks WRITE setClicks NOTIFY clicksChanged)

public:
    explicit EnterKey(QObject *control);

    static EnterKey *qmlAttachedProperties(QObject *control);

    bool clicks() const { return m_clicks; }
    void setClicks(bool clicks);

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void clicksChanged();

private:
    QObject *m_control;
    bool m_clicks = false;
};
