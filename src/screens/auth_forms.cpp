/*
 * Validates what is typed into the sign-in, registration and recovery forms and sends what passes
 * to the service. Each submit() follows the same path: refuse while there is no application or a
 * request is running, apply the AuthRules functions, then either publish the error texts through
 * changed() or hand a request to send(). From there run() awaits the request and writes the
 * outcome back to the form. E-mail addresses go out trimmed, while passwords go out exactly as
 * typed.
 */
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

} // namespace

namespace AuthRules {

QString email(const QString &text, const AppLocalizations &l)
{
    if (text.isEmpty())
        return l.required();
    // Blanks count as text here, so a single space gets the invalid e-mail message and not the
    // required one.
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
    // size() counts UTF-16 units, so eight spaces pass, "1234567" does not, and a character
    // outside the basic plane counts as two.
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

// --- AuthForm, PasswordForm ---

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
    run(std::move(request), std::move(succeeded));
}

// Both functions are taken by value so that the coroutine owns them, captures included, for as
// long as the request is awaited.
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
    if (!self)
        co_return;
    m_errorText = failure;
    m_busy = false;
    emit changed();
    // Runs after the form is idle again, so a handler of registered() finds busy already false.
    // The second test covers LoginForm, which passes no callback: calling an empty std::function
    // would throw.
    if (sent && succeeded)
        succeeded();
}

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

// --- LoginForm ---

LoginForm::LoginForm(QObject *parent) : PasswordForm(parent) {}

bool LoginForm::submit()
{
    // Enter in the password field while a sign-in runs behaves like the disabled button.
    if (!app() || busy())
        return false;
    const AppLocalizations l = localizations();
    // Both rules run before either result is tested, so the two fields show their errors together,
    // and a field that now passes has its old error cleared.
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

// --- ForgotPasswordForm ---

ForgotPasswordForm::ForgotPasswordForm(QObject *parent)
    : AuthForm(parent), m_strings(new AppStrings(this))
{
    // dismissLabel takes its text from m_strings but is notified through changed(), so a language
    // switch has to emit both signals.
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
             // Set only on success, so a failed request leaves the dialog open to another try.
             // run() emitted changed() before this callback, so sent, canSend and dismissLabel
             // need a further one.
             m_sent = true;
             emit changed();
         });
    return true;
}

// --- RegisterForm ---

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
    m_nameError = AuthRules::fullName(m_name, l);
    m_emailError = AuthRules::email(email(), l);
    m_passwordError = AuthRules::newPassword(password(), l);
    // Compared with the password even when that fails its own rule: "abc" typed twice gives the
    // length error alone, under the password.
    m_confirmationError = AuthRules::confirmation(m_confirmation, password(), l);
    if (!m_nameError.isEmpty() || !m_emailError.isEmpty() || !m_passwordError.isEmpty() ||
        !m_confirmationError.isEmpty()) {
        emit changed();
        return false;
    }
    send(
        [email = email().trimmed(), password = password(), name = m_name.trimmed()](
            VelmoraApp &app) { return app.auth()->registerAccount(email, password, name); },
        [this] { emit registered(); });
    return true;
}
