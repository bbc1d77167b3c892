#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <sys/types.h>

// A throwaway PostgreSQL server: initdb into a temporary folder, the server listening only on a
// Unix socket in that folder (no TCP port to guess, so nothing else can take it), one database
// with a password-protected owner. Runs the server programs as the `postgres` user when the
// tests run as root (PostgreSQL refuses to run as root). The server is a child of the test and
// stops when the test process dies, even if it crashes.
class PostgresInstance final {
public:
    PostgresInstance();
    ~PostgresInstance();
    PostgresInstance(const PostgresInstance &) = delete;
    PostgresInstance &operator=(const PostgresInstance &) = delete;

    enum class Outcome {
        Started,
        ProgramsMissing, // PostgreSQL is not installed here
        Failed,          // installed, but it did not come up
    };
    // On anything but Started, *why says what happened (for Failed, with the server's log).
    Outcome start(QString *why);
    void stop();

    // postgresql://USER@/DB?host=SOCKET_FOLDER, as the service takes it.
    QString databaseSpec() const;
    QString socketFolder() const;
    int port() const; // names the socket file; nothing listens on TCP
    QString password() const { return m_password; }

private:
    bool runTool(const QString &tool, const QStringList &arguments, bool asServerUser,
                 QString *output);
    QString serverLog() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_server;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QString m_binDir;
    QString m_password;
    bool m_asPostgresUser = false;
};
