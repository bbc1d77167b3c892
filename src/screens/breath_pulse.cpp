/*
 * Turns elapsed time into a stepped triangle wave: while m_timer runs, each tick derives the pulse
 * from m_since, and setPulse() announces it only when the step differs.
 */
#include "breath_pulse.h"

#include <cmath>

BreathPulse::BreathPulse(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(WayMs / StepsPerWay);
    connect(&m_timer, &QTimer::timeout, this, [this] { setPulse(pulseAt(m_since.elapsed())); });
}

qreal BreathPulse::pulseAt(qint64 elapsedMs)
{
    // At 2500 ms, way is 1.25 and along 0.75; that is 4.5 steps, rounded to 5, so the pulse is 5/6
    // on the way down.
    const qreal way = qreal(elapsedMs % (2 * WayMs)) / WayMs; // 0 .. 2
    const qreal along = way <= 1 ? way : 2 - way;
    return std::round(along * StepsPerWay) / StepsPerWay;
}

void BreathPulse::setRunning(bool running)
{
    if (running == this->running())
        return;
    if (running) {
        m_since.start();
        m_timer.start();
    } else {
        m_timer.stop();
    }
    setPulse(0);
    emit runningChanged();
}

void BreathPulse::setPulse(qreal pulse)
{
    if (pulse == m_pulse)
        return;
    m_pulse = pulse;
    emit pulseChanged();
}
