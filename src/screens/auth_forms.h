#pragma once

#include "l10n/app_strings.h"
#include "velmora_app.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <exception>
#include <functional>

// The rules of the sign-in, registration and recovery forms. Each returns the text shown
// under the field, or an empty text when the value passes.
namespace AuthRules {

// Shared by sign-in and registration. Untrimmed: empty is "Required", no "@" anywhere is
// "Invalid email"; nothing else is checked (the service has the last word).
QString email(const QString &text, const AppLocalizations &l);
// Sign-in: only emptiness counts; blanks are a password like any other.
QString signInPassword(const QString &text, const AppLocalizations &l);
// Registration: blanks alone are no name.
QString fullName(const QString &text, const AppLocalizations &l);
// Registration: at least 8 characters of any kind, counted untrimmed.
QString newPassword(const QString &text, const AppLocalizations &l);
// Registration: exactly the password, letter case included.
QString confirmation(const QString &text, const QString &password, const AppLocalizations &l);
// The recovery dialog checks the trimmed address for an "@" and answers with one fixed text,
// the same in both languages.
QString recoveryEmail(const QString &trimmedText);

// What a screen shows for a failure: its printed form without any "Exception: ".
QString failureText(const std::exception &e);

} // namespace AuthRules

// The three forms are created from QML, which wraps each in a class of its own: not final.

// What the three forms share: the application they act on, the e-mail field, and one request
// to the service at a time with its busy flag and failure text.
class AuthForm : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(VelmoraApp *app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    VelmoraApp *app() const { return m_app; }
    void setApp(VelmoraApp *app);
    const QString &email() const { return m_email; }
    void setEmail(const QString &text);
    bool busy() const { return m_busy; }
    const QString &errorText() const { return m_errorText; }

signals:
    void appChanged();
    void emailChanged();
    void changed();

protected:
    explicit AuthForm(QObject *parent = nullptr);

    using Request = std::function<QCoro::Task<>(VelmoraApp &app)>;
    // Marks the form busy and sends the request. When it ends, and the form still exists,
    // the failure text (if any) shows, the form is no longer busy, and on success
    // `succeeded` runs. A form that went away meanwhile (a sign-in replaces its screen) is
    // left alone.
    void send(Request request, std::function<void()> succeeded = {});
    // Sets a text member and tells whether it changed.
    static bool assign(QString &member, const QString &value);
    // The texts of the application's current language.
    AppLocalizations localizations() const;

    QString m_errorText;

private:
    QCoro::Task<> run(Request request, std::function<void()> succeeded);

    QPointer<VelmoraApp> m_app;
    QString m_email;
    bool m_busy = false;
};

// A form with a password field and its hide flag (sign-in, registration).
class PasswordForm : public AuthForm {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool hidePassword READ hidePassword WRITE setHidePassword NOTIFY changed)

public:
    const QString &password() const { return m_password; }
    void setPassword(const QString &text);
    bool hidePassword() const { return m_hidePassword; }
    void setHidePassword(bool hide);
    Q_INVOKABLE void toggleHidePassword() { setHidePassword(!m_hidePassword); }

signals:
    void passwordChanged();

protected:
    explicit PasswordForm(QObject *parent = nullptr);

private:
    QString m_password;
    bool m_hidePassword = true;
};

// The state of the sign-in form: the two fields' texts, their error texts (set only when a
// submission validates), the hide-password flag, the busy flag and the failure text.
class LoginForm : public PasswordForm {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString emailError READ emailError NOTIFY changed)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY changed)

public:
    explicit LoginForm(QObject *parent = nullptr);

    const QString &emailError() const { return m_emailError; }
    const QString &passwordError() const { return m_passwordError; }

    // Validates both fields and, when they pass, starts the sign-in. False when nothing was
    // sent (a field failed, or a sign-in is already running).
    Q_INVOKABLE bool submit();
    // The address the recovery dialog opens with.
    Q_INVOKABLE QString recoveryPrefill() const { return email().trimmed(); }

private:
    QString m_emailError;
    QString m_passwordError;
};

// The state of one opening of the password-recovery dialog. Its texts follow the language it
// was opened with, not later switches.
class ForgotPasswordForm : public AuthForm {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(AppStrings *strings READ strings CONSTANT)
    Q_PROPERTY(bool sent READ sent NOTIFY changed)
    // "Cancel" while editing, "Close" once sent; the send button exists only while editing.
    Q_PROPERTY(QString dismissLabel READ dismissLabel NOTIFY changed)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)

public:
    explicit ForgotPasswordForm(QObject *parent = nullptr);

    QString language() const { return m_strings->language(); }
    void setLanguage(const QString &code);
    AppStrings *strings() const { return m_strings; }
    bool sent() const { return m_sent; }
    QString dismissLabel() const;
    bool canSend() const { return !m_sent; }

    // False when nothing was sent (no "@", already sending, or already sent).
    Q_INVOKABLE bool submit();

signals:
    void languageChanged();

private:
    AppStrings *m_strings;
    bool m_sent = false;
};

// The state of the registration form: four fields with their error texts, one hide flag for
// both password fields, the busy flag and the failure text. registered() tells the screen to
// go back to the first page, where the signed-in user now sees the main window.
class RegisterForm : public PasswordForm {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(
        QString confirmation READ confirmation WRITE setConfirmation NOTIFY confirmationChanged)
    Q_PROPERTY(QString nameError READ nameError NOTIFY changed)
    Q_PROPERTY(QString emailError READ emailError NOTIFY changed)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY changed)
    Q_PROPERTY(QString confirmationError READ confirmationError NOTIFY changed)

public:
    explicit RegisterForm(QObject *parent = nullptr);

    const QString &name() const { return m_name; }
    void setName(const QString &text);
    const QString &confirmation() const { return m_confirmation; }
    void setConfirmation(const QString &text);
    const QString &nameError() const { return m_nameError; }
    const QString &emailError() const { return m_emailError; }
    const QString &passwordError() const { return m_passwordError; }
    const QString &confirmationError() const { return m_confirmationError; }

    // Validates the four fields and, when they pass, starts the registration.
    Q_INVOKABLE bool submit();

signals:
    void nameChanged();
    void confirmationChanged();
    void registered();

private:
    QString m_name;
    QString m_confirmation;
    QString m_nameError;
    QString m_emailError;
    QString m_passwordError;
    QString m_confirmationError;
};
