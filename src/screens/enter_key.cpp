/*
 * Filters the attached control's key events so that Return or Enter invokes its clicked signal by
 * name; setClicks installs or removes the filter.
 */
#include "enter_key.h"

#include <QKeyEvent>

EnterKey::EnterKey(QObject *control) : QObject(control), m_control(control) {}

EnterKey *EnterKey::qmlAttachedProperties(QObject *control)
{
    return new EnterKey(control);
}

void EnterKey::setClicks(bool clicks)
{
    if (clicks == m_clicks)
        return;
    m_clicks = clicks;
    if (clicks)
        m_control->installEventFilter(this);
    else
        m_control->removeEventFilter(this);
    emit clicksChanged();
}

bool EnterKey::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_control ||
        (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    // Auto-repeated presses and releases are swallowed too but don't click, so press, repeat,
    // repeat, release gives one click.
    if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
        QMetaObject::invokeMethod(m_control, "clicked");
    event->accept();
    return true;
}
