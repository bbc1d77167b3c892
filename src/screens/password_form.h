/*
 * Adds a password and its hide flag to the shared form base, for concrete forms to derive from.
 */
#pragma once

#include "auth_form.h"

#include <QQmlEngine>
#include <QString>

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
    // Protected, so that the class can only be built as the base of another form.
    explicit PasswordForm(QObject *parent = nullptr);

private:
    QString m_password;
    // Starts true, so a new form asks for hidden text until it is toggled.
    bool m_hidePassword = true;
};
