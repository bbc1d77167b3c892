#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QQmlEngine>
#include <QTimer>

// The connect button's breathing while connected (_pulse): 0 -> 1 -> 0, two seconds each
// way, linear. Stepped rather than animated: an animation would redraw the window every frame
// for a button whose size moves 9 px in 2 s (5 % of 180). Steps of a sixth of the way (1.5 px
// of that button's size, under a pixel at each edge, which the scaled button's smoothing
// blends), three a second, draw a twentieth of the frames; under a software OpenGL every frame
// redraws the whole window. Each tick works the pulse out from the time elapsed, so a late tick
// never slows the breath; a tick that finds the same step changes nothing.
// Not final: QML derives a class of its own from the types it creates.
class BreathPulse : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Breathes while true; back to 0 when false.
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    // 0 .. 1, on the step grid.
    Q_PROPERTY(qreal pulse READ pulse NOTIFY pulseChanged)

public:
    static constexpr int WayMs = 2000;
    static constexpr int StepsPerWay = 6;

    explicit BreathPulse(QObject *parent = nullptr);

    // The pulse elapsedMs after a breath began, on the step grid.
    static qreal pulseAt(qint64 elapsedMs);

    bool running() const { return m_timer.isActive(); }
    void setRunning(bool running);
    qreal pulse() const { return m_pulse; }

signals:
    void runningChanged();
    void pulseChanged();

private:
    void setPulse(qreal pulse);

    QTimer m_timer;
    QElapsedTimer m_since; // since the breath began
    qreal m_pulse = 0;
};
