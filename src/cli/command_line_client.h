#pragma once

#include "models/user.h"
#include "models/vpn_server.h"

#include <QCoroTask>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppContext;
class AppLocalizations;
class StopRequests;

// The client without a window: `velmoravpn <command> ...` runs one command on the same state
// objects as the desktop client and answers with the texts the screens show. run() takes the
// arguments after the program name and gives the exit status, and all output goes through
// the two writers, so the same commands can later be answered by a running desktop client.
class CommandLineClient final : public QObject {
    Q_OBJECT

public:
    using Writer = std::function<void(const QString &line)>;
    using SecretReader = std::function<std::optional<QString>(const QString &prompt)>;

    struct Io {
        Writer out;          // results
        Writer err;          // failures and progress of a foreground connection
        SecretReader secret; // passwords
    };

    enum ExitStatus {
        Success = 0,
        Failure = 1,       // the command could not do what was asked; the message says why
        UsageError = 2,    // unknown command or bad arguments
        TunnelWentDown = 3 // a foreground connection ended without being asked to
    };

    CommandLineClient(AppContext &context, Io io, QObject *parent = nullptr);
    ~CommandLineClient() override;

    // What a start with these arguments (those after the program name) runs.
    enum class StartMode {
        Desktop,   // no arguments, or options for the toolkit (-platform, -style, ...)
        Command,   // one of the commands, or a request for help
        UsageError // a first word that names no command
    };

    // True when the arguments name one of the commands (or ask for help), that is when the
    // program should run without a window.
    static bool isCommand(const QStringList &arguments);
    static StartMode startMode(const QStringList &arguments);
    static QString helpText();

    QCoro::Task<int> run(QStringList arguments);

    // How often a foreground connection prints its status line.
    void setStatusInterval(std::chrono::milliseconds interval) { m_statusInterval = interval; }

    // Ends a foreground connection as Ctrl-C does, for a front end that gets the request some
    // other way (a command forwarded to the desktop client from another process).
    void requestStop() { m_stopRequested = true; }
    // Whether a foreground connection takes the process's own Ctrl-C and SIGTERM (on by
    // default). Off in the desktop client, whose signals are not the forwarded command's.
    void setListensToProcessSignals(bool on) { m_processSignals = on; }

private:
    QCoro::Task<int> login(QStringList arguments);
    QCoro::Task<int> registerAccount(QStringList arguments);
    // After a sign-in or registration: reports the account, or undoes a session that this
    // process cannot keep. whatHappened starts the message, e.g. "Signed in".
    QCoro::Task<int> finishSignIn(QString whatHappened);
    QCoro::Task<int> logout();
    QCoro::Task<int> status();
    QCoro::Task<int> servers();
    QCoro::Task<int> connectTo(QStringList arguments);
    QCoro::Task<int> disconnect();
    QCoro::Task<int> settings(QStringList arguments);

    // Restores session and settings, as the desktop client does behind its splash.
    QCoro::Task<> restore();
    // Loads the catalogue and waits until every latency probe has answered.
    QCoro::Task<> loadCatalogue();
    // Stays with a connected tunnel until it goes down or a stop is requested.
    QCoro::Task<int> stayConnected();
    // The catalogue's server for ID, NAME or "best"; prints why and gives none when there
    // is no such server or the account may not use it.
    QCoro::Task<std::optional<VpnServer>> findServer(QString wanted, User user);
    // Takes the per-user lock of a foreground connection; prints why when another holds it.
    bool holdConnectLock();
    QString noDataText() const;

    AppLocalizations strings() const;
    QString statusLine() const;
    QString stageText() const;
    int fail(const QString &message);

    AppContext &m_context;
    Io m_io;
    std::chrono::milliseconds m_statusInterval{5000};
    std::unique_ptr<QLockFile> m_connectLock;
    std::unique_ptr<StopRequests> m_stops;
    bool m_stopRequested = false;
    bool m_processSignals = true;
};
