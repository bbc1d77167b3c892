#pragma once

#include "auth_form.h"
#include "l10n/app_strings.h"

#include <QQmlEngine>
#include <QString>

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
