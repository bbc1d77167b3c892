/*
 * The passwordChanged signal follows only when assign() returns true, and setting the same hide
 * flag again emits nothing.
 */
#include "password_form.h"

PasswordForm::PasswordForm(QObject *parent) : AuthForm(parent) {}

void PasswordForm::setPassword(const QString &text)
{
    if (assign(m_password, text))
        emit passwordChanged();
}

void PasswordForm::setHidePassword(bool hide)
{
    if (m_hidePassword == hide)
        return;
    m_hidePassword = hide;
    emit changed();
}
