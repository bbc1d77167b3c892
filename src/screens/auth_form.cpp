/*
 * Carries one form request from send() to its outcome: send() marks the form busy and hands run()
 * to m_work, then run() awaits the request and writes the result back. Both emit changed(), so QML
 * sees the busy flag and the failure text move together.
 */
#include "auth_form.h"

#include "auth_rules.h"
#include "providers/settings_provider.h"
#include "velmora_app.h"

#include <exception>

AuthForm::AuthForm(QObject *parent) : QObject(parent) {}

void AuthForm::setApp(VelmoraApp *app)
{
    if (m_app == app)
        return;
    m_app = app;
    emit appChanged();
}

void AuthForm::setEmail(const QString &text)
{
    if (assign(m_email, text))
        emit emailChanged();
}

bool AuthForm::assign(QString &member, const QString &value)
{
    if (member == value)
        return false;
    member = value;
    return true;
}

AppLocalizations AuthForm::localizations() const
{
    return AppLocalizations(m_app ? m_app->settings()->language() : QString());
}

void AuthForm::send(Request request, std::function<void()> succeeded)
{
    m_busy = true;
    m_errorText.clear();
    emit changed();
    m_work.start(run(std::move(request), std::move(succeeded)));
}

QCoro::Task<> AuthForm::run(Request request, std::function<void()> succeeded)
{
    QPointer<AuthForm> self(this);
    QPointer<VelmoraApp> app = m_app;
    QString failure;
    bool sent = false;
    try {
        co_await request(*app);
        sent = true;
    } catch (const std::exception &e) {
        failure = AuthRules::failureText(e);
    }
    // The form can be destroyed while the request is awaited, so no member may be touched before
    // this check.
    if (!self)
        co_return;
    m_errorText = failure;
    m_busy = false;
    emit changed();
    if (sent && succeeded)
        succeeded();
}
