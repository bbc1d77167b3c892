#pragma once

#include "password_form.h"

#include <QQmlEngine>
#include <QString>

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
