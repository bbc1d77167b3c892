#include "login_form.h"

#include "auth_rules.h"
#include "providers/auth_provider.h"
#include "velmora_app.h"

LoginForm::LoginForm(QObject *parent) : PasswordForm(parent) {}

bool LoginForm::submit()
{
    // Enter in the password field while a sign-in runs behaves like the disabled button.
    if (!app() || busy())
        return false;
    const AppLocalizations l = localizations();
    m_emailError = AuthRules::email(email(), l);
    m_passwordError = AuthRules::signInPassword(password(), l);
    if (!m_emailError.isEmpty() || !m_passwordError.isEmpty()) {
        emit changed();
        return false;
    }
    send([email = email().trimmed(), password = password()](VelmoraApp &app) {
        return app.auth()->login(email, password);
    });
    return true;
}
