#include "auth_forms.h"

#include "app/app_context.h"
#include "core/app_exception.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "services/api_service.h"
#include "velmora_app.h"

namespace {

bool hasAt(const QString &text)
{
    return text.contains(QLatin1Char('@'));
}

AppLocalizations stringsOf(VelmoraApp *app)
{
    return AppLocalizations(app ? app->settings()->language() : QString());
}

// Sets a text member and tells whether it changed.
bool assign(QString &member, const QString &value)
{
    if (member == value)
        return false;
    member = value;
    return true;
}

} // namespace

namespace AuthRules {

QString email(const QString &text, const AppLocalizations &l)
{
    if (text.isEmpty())
        return l.required();
    if (!hasAt(text))
        return l.invalidEmail();
    return {};
}

QString signInPassword(const QString &text, const AppLocalizations &l)
{
    return text.isEmpty() ? l.required() : QString();
}

QString fullName(const QString &text, const AppLocalizations &l)
{
    return text.trimmed().isEmpty() ? l.required() : QString();
}

QString newPassword(const QString &text, const AppLocalizations &l)
{
    if (text.isEmpty())
        return l.required();
    if (text.size() < 8)
        return l.atLeast8Chars();
    return {};
}

QString confirmation(const QString &text, const QString &password, const AppLocalizations &l)
{
    if (text.isEmpty())
        return l.required();
    if (text != password)
        return l.passwordsNoMatch();
    return {};
}

QString recoveryEmail(const QString &trimmedText)
{
    return hasAt(trimmedText) ? QString() : QStringLiteral("Email inválido");
}

QString failureText(const std::exception &e)
{
    return stripExceptionPrefix(exceptionText(e));
}

} // namespace AuthRules

// --- LoginForm ---

LoginForm::LoginForm(QObject *parent) : QObject(parent) {}

void LoginForm::setApp(VelmoraApp *app)
{
    if (m_app == app)
        return;
    m_app = app;
    emit appChanged();
}

void LoginForm::setEmail(const QString &text)
{
    if (assign(m_email, text))
        emit emailChanged();
}

void LoginForm::setPassword(const QString &text)
{
    if (assign(m_password, text))
        emit passwordChanged();
}

void LoginForm::setHidePassword(bool hide)
{
    if (m_hidePassword == hide)
        return;
    m_hidePassword = hide;
    emit changed();
}

bool LoginForm::submit()
{
    // Enter in the password field while a sign-in runs behaves like the disabled button.
    if (!m_app || m_busy)
        return false;
    const AppLocalizations l = stringsOf(m_app);
    m_emailError = AuthRules::email(m_email, l);
    m_passwordError = AuthRules::signInPassword(m_password, l);
    if (!m_emailError.isEmpty() || !m_passwordError.isEmpty()) {
        emit changed();
        return false;
    }
    m_busy = true;
    m_errorText.clear();
    emit changed();
    signIn(m_email.trimmed(), m_password);
    return true;
}

QCoro::Task<> LoginForm::signIn(QString email, QString password)
{
    QPointer<LoginForm> self(this);
    QPointer<VelmoraApp> app = m_app;
    QString failure;
    try {
        co_await app->auth()->login(std::move(email), std::move(password));
    } catch (const std::exception &e) {
        failure = AuthRules::failureText(e);
    }
    // The screen may have gone (a successful sign-in replaces it): then nothing is left to
    // update.
    if (!self)
        co_return;
    m_errorText = failure;
    m_busy = false;
    emit changed();
}

// --- ForgotPasswordForm ---

ForgotPasswordForm::ForgotPasswordForm(QObject *parent)
    : QObject(parent), m_strings(new AppStrings(this))
{
    connect(m_strings, &AppStrings::languageChanged, this, [this] {
        emit languageChanged();
        emit changed();
    });
}

void ForgotPasswordForm::setApp(VelmoraApp *app)
{
    if (m_app == app)
        return;
    m_app = app;
    emit appChanged();
}

void ForgotPasswordForm::setEmail(const QString &text)
{
    if (assign(m_email, text))
        emit emailChanged();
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
    if (!m_app || m_busy || m_sent)
        return false;
    const QString email = m_email.trimmed();
    const QString error = AuthRules::recoveryEmail(email);
    if (!error.isEmpty()) {
        m_errorText = error;
        emit changed();
        return false;
    }
    m_busy = true;
    m_errorText.clear();
    emit changed();
    send(email);
    return true;
}

QCoro::Task<> ForgotPasswordForm::send(QString email)
{
    QPointer<ForgotPasswordForm> self(this);
    QPointer<VelmoraApp> app = m_app;
    QString failure;
    bool sent = false;
    try {
        co_await app->context().api().forgotPassword(std::move(email));
        sent = true;
    } catch (const std::exception &e) {
        failure = AuthRules::failureText(e);
    }
    if (!self)
        co_return;
    m_sent = sent;
    m_errorText = failure;
    m_busy = false;
    emit changed();
}

// --- RegisterForm ---

RegisterForm::RegisterForm(QObject *parent) : QObject(parent) {}

void RegisterForm::setApp(VelmoraApp *app)
{
    if (m_app == app)
        return;
    m_app = app;
    emit appChanged();
}

void RegisterForm::setName(const QString &text)
{
    if (assign(m_name, text))
        emit nameChanged();
}

void RegisterForm::setEmail(const QString &text)
{
    if (assign(m_email, text))
        emit emailChanged();
}

void RegisterForm::setPassword(const QString &text)
{
    if (assign(m_password, text))
        emit passwordChanged();
}

void RegisterForm::setConfirmation(const QString &text)
{
    if (assign(m_confirmation, text))
        emit confirmationChanged();
}

void RegisterForm::setHidePassword(bool hide)
{
    if (m_hidePassword == hide)
        return;
    m_hidePassword = hide;
    emit changed();
}

bool RegisterForm::submit()
{
    if (!m_app || m_busy)
        return false;
    const AppLocalizations l = stringsOf(m_app);
    m_nameError = AuthRules::fullName(m_name, l);
    m_emailError = AuthRules::email(m_email, l);
    m_passwordError = AuthRules::newPassword(m_password, l);
    m_confirmationError = AuthRules::confirmation(m_confirmation, m_password, l);
    if (!m_nameError.isEmpty() || !m_emailError.isEmpty() || !m_passwordError.isEmpty() ||
        !m_confirmationError.isEmpty()) {
        emit changed();
        return false;
    }
    m_busy = true;
    m_errorText.clear();
    emit changed();
    registerAccount(m_email.trimmed(), m_password, m_name.trimmed());
    return true;
}

QCoro::Task<> RegisterForm::registerAccount(QString email, QString password, QString name)
{
    QPointer<RegisterForm> self(this);
    QPointer<VelmoraApp> app = m_app;
    QString failure;
    bool succeeded = false;
    try {
        co_await app->auth()->registerAccount(std::move(email), std::move(password),
                                              std::move(name));
        succeeded = true;
    } catch (const std::exception &e) {
        failure = AuthRules::failureText(e);
    }
    if (!self)
        co_return;
    m_errorText = failure;
    m_busy = false;
    emit changed();
    if (succeeded)
        emit registered();
}
