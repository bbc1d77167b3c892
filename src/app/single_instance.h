#pragma once

#include <QCoroTask>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

// One desktop client per user and preferences store. The first launch becomes the primary
// instance: it holds a lock file and listens on a local socket that only its user can reach.
// A later launch finds it there and asks it to bring its window forward instead of starting
// a second client that would fight over the tunnel; the command-line front end hands its
// commands to it the same way (app/instance_connection.h, cli/instance_host.h).
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // The address of the user's primary instance: on Linux a socket in the user's private
    // runtime folder, on Windows a pipe named after the user. It also depends on where the
    // preferences live, so a client run with another store is another instance. Empty when
    // there is no private folder for the socket: every launch then runs on its own.
    static QString defaultServerName();

    explicit SingleInstance(QString serverName, QObject *parent = nullptr);
    ~SingleInstance() override;

    const QString &serverName() const { return m_serverName; }

    // Takes the lock and starts listening. False when another client holds the lock (or the
    // socket cannot be opened; the reason is printed).
    bool becomePrimary();
    bool isPrimary() const { return m_server != nullptr; }
    // The primary's listening socket; null until becomePrimary() succeeded.
    QLocalServer *server() const { return m_server.get(); }

    // Asks the primary instance to show its window. It may still be starting, so it is tried
    // again until patience runs out. False when it never answered.
    static QCoro::Task<bool> activatePrimary(QString serverName,
                                             std::chrono::milliseconds patience);

private:
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};
