#pragma once

#include "core/running_work.h"
#include "l10n/app_localizations.h"
#include "velmora_app.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <functional>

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
    // Whether the request the form sent is still running; settle() waits for it, also after
    // it stopped showing as busy (teardown and tests).
    bool settled() const { return m_work.settled(); }
    QCoro::Task<> settle() { return m_work.settle(); }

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
    RunningWork m_work;
};
