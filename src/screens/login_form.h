#pragma once

#include "password_form.h"

#include <QQmlEngine>
#include <QString>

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
