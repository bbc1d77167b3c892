/*
 * Carries the dialog from editing to sent: submit checks the trimmed address and hands the request
 * to send, whose second callback sets m_sent, which changes the dismiss label and blocks another
 * submission.
 */
#include "forgot_password_form.h"

#include "app/app_context.h"
#include "auth_rules.h"
#include "services/api_service.h"
#include "velmora_app.h"

ForgotPasswordForm::ForgotPasswordForm(QObject *parent)
    : AuthForm(parent), m_strings(new AppStrings(this))
{
    // Both signals are needed: language is notified by languageChanged, but dismissLabel, whose
    // text also depends on the language, by changed.
    connect(m_strings, &AppStrings::languageChanged, this, [this] {
        emit languageChanged();
        emit changed();
    });
}

void ForgotPasswordForm::setLanguage(const QString &code)
{
    m_strings->setLanguage(code);
}

QString ForgotPasswordForm::dismissLabel() const
{
    return m_sent ? m_strings->close() : m_strings->cancel();
}

bool ForgotPasswordForm::submit()
{
    if (!app() || busy() || m_sent)
        return false;
    const QString address = email().trimmed();
    const QString error = AuthRules::recoveryEmail(address);
    if (!error.isEmpty()) {
        m_errorText = error;
        emit changed();
        return false;
    }
    send([address](VelmoraApp &app) { return app.context().api().forgotPassword(address); },
         [this] {
             m_sent = true;
             emit changed();
         });
    return true;
}
