/*
 * Holds the registration fields and, on submit(), checks them all before passing the values to the
 * account provider through send().
 */
#include "register_form.h"

#include "auth_rules.h"
#include "providers/auth_provider.h"
#include "velmora_app.h"

RegisterForm::RegisterForm(QObject *parent) : PasswordForm(parent) {}

void RegisterForm::setName(const QString &text)
{
    if (assign(m_name, text))
        emit nameChanged();
}

void RegisterForm::setConfirmation(const QString &text)
{
    if (assign(m_confirmation, text))
        emit confirmationChanged();
}

bool RegisterForm::submit()
{
    if (!app() || busy())
        return false;
    const AppLocalizations l = localizations();
    // All four rules run before the test below, so one attempt reports every wrong field at once.
    m_nameError = AuthRules::fullName(m_name, l);
    m_emailError = AuthRules::email(email(), l);
    m_passwordError = AuthRules::newPassword(password(), l);
    m_confirmationError = AuthRules::confirmation(m_confirmation, password(), l);
    if (!m_nameError.isEmpty() || !m_emailError.isEmpty() || !m_passwordError.isEmpty() ||
        !m_confirmationError.isEmpty()) {
        emit changed();
        return false;
    }
    // The values are captured as copies, so later typing does not alter the request. The password
    // is sent exactly as typed, without trimming.
    send([email = email().trimmed(), password = password(), name = m_name.trimmed()](
             VelmoraApp &app) { return app.auth()->registerAccount(email, password, name); },
         [this] { emit registered(); });
    // True only means that the request was handed over; registered() tells of success.
    return true;
}
