#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <sys/types.h>

// A throwaway PostgreSQL server on loopback: initdb into a temporary folder, the server started
// on a free port, one database with a password-protected owner. Runs the server programs as the
// `postgres` user when the tests run as root (PostgreSQL refuses to run as root). The server
// is a child of the test and stops when the test process dies, even if it crashes.
class PostgresInstance final {
public:
    PostgresInstance();
    ~PostgresInstance();
    PostgresInstance(const PostgresInstance &) = delete;
    PostgresInstance &operator=(const PostgresInstance &) = delete;

    // False with the reason when PostgreSQL cannot run here.
    bool start(QString *whyNot);
    void stop();

    QString databaseSpec() const; // postgresql://USER@127.0.0.1:PORT/DB
    QString password() const { return m_password; }
    int port() const { return m_port; }

private:
    bool runTool(const QString &tool, const QStringList &arguments, bool asServerUser,
                 QString *output);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_server;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QString m_binDir;
    QString m_password;
    int m_port = 0;
    bool m_asPostgresUser = false;
};
