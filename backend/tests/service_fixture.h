#pragma once

#include "postgres_instance.h"

#include <QByteArray>
#include <QDir>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSqlDatabase>
#include <QSslCertificate>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// A request body as the client sends it: compact JSON.
QByteArray compact(const QJsonObject &object);
// An address no other test of this run (or of another run at the same time) has used.
QString uniqueEmail(const QString &tag);

// The service executable running on a loopback port over HTTPS with a throwaway
// certificate, stand-in wg and ip programs that log their arguments, a servers file, and
// SQLite or (with VELMORA_TEST_DATABASE=postgres) a PostgreSQL server of its own.
class ServiceFixture final {
public:
    struct Reply {
        int status = 0;
        QByteArray body;
        QJsonObject json;
        bool isJsonObject = false;
        QByteArray contentType;
        QByteArray allow;
    };
    struct AdminResult {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    ServiceFixture();
    ~ServiceFixture();

    static bool wantsPostgres();

    // False with the reason; *skip tells that PostgreSQL is not installed rather than broken.
    bool start(QString *error, bool *skip);
    void stop();

    Reply call(const QByteArray &method, const QString &path, const QByteArray &body = {},
               const QByteArray &token = {});
    AdminResult admin(const QStringList &arguments, const QByteArray &input = {});

    // A new account; answers its token (empty on failure) and fills *id.
    QByteArray registerAccount(const QString &email, const QString &password, qint64 *id = nullptr);
    QByteArray signIn(const QString &email, const QString &password);

    // A second connection to the service's database, to look at what it stored.
    QSqlDatabase database();

    QStringList wgLog() const;
    QDir outbox() const;
    QString serverPublicKey() const { return m_serverPublicKey; }
    QString wgPath() const;
    QByteArray serviceOutput() const { return m_output; }
    // Options added to `serve` by the next start(); later ones win over the fixture's own.
    void setServeArguments(const QStringList &arguments) { m_serveArguments = arguments; }
    QString baseUrl() const { return m_base; }
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    // How the service ended on stop(): 0 when it shut down cleanly on SIGTERM.
    int serviceExitCode() const { return m_exitCode; }

private:
    bool writeFile(const QString &name, const QByteArray &content, bool executable = false);
    QStringList commonOptions() const;
    QProcessEnvironment environment() const;

    QTemporaryDir m_dir;
    std::unique_ptr<PostgresInstance> m_postgres;
    std::unique_ptr<QProcess> m_service;
    QNetworkAccessManager m_network;
    QList<QSslCertificate> m_trusted;
    QString m_base;
    QString m_serverPublicKey;
    QString m_connectionName;
    QByteArray m_output;
    QStringList m_serveArguments;
    int m_exitCode = -1;
};
