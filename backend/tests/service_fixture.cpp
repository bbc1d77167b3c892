/*
 * Runs the real service executable over HTTPS on throwaway state and lets tests drive and inspect
 * it. start() fills the temporary folder m_dir with a certificate, scripts in place of wg and ip
 * and a server list, brings up PostgreSQL if asked to, then launches the service and reads its
 * address from its output. call() sends requests to that address, so it needs a successful
 * start(); admin() runs the same executable for one command. database(), wgLog() and outbox() give
 * access to what the service leaves behind.
 */
#include "service_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlError>
#include <QSslConfiguration>
#include <QUuid>
#include <csignal>
#include <sys/prctl.h>

#ifndef VELMORA_SERVICE_EXE
#error "VELMORA_SERVICE_EXE must name the service executable"
#endif

namespace {

// Logs every call; fails for the interface wg-broken; reports handshakes for "show":
// two recent peers, one stale and one that never shook hands.
const char kWgStandIn[] = R"sh(#!/bin/sh
printf 'wg %s\n' "$*" >> "$(dirname "$0")/wg.log"
if [ "$2" = wg-broken ]; then
  echo "Unable to access interface: No such device" >&2
  exit 1
fi
if [ "$1" = show ] && [ "$3" = latest-handshakes ]; then
  now=$(date +%s)
  printf 'AAAA=\t%s\nBBBB=\t%s\nCCCC=\t%s\nDDDD=\t0\n' "$now" "$((now - 170))" "$((now - 1000))"
fi
exit 0
)sh";

// Logs the namespace call and runs the rest of the command line.
const char kIpStandIn[] = R"sh(#!/bin/sh
printf 'ip %s\n' "$*" >> "$(dirname "$0")/wg.log"
[ "$1" = netns ] && [ "$2" = exec ] || exit 1
shift 3
exec "$@"
)sh";

} // namespace

// Qt keeps connection names per process, so a random one lets several fixtures exist side by side.
ServiceFixture::ServiceFixture()
    : m_connectionName(QStringLiteral("inspect-") + QUuid::createUuid().toString(QUuid::Id128))
{}

ServiceFixture::~ServiceFixture()
{
    stop();
}

bool ServiceFixture::wantsPostgres()
{
    return qEnvironmentVariable("VELMORA_TEST_DATABASE") == QLatin1String("postgres");
}

// Creates or overwrites a file in m_dir; a short write counts as failure. The file is closed
// before its mode changes, since Linux refuses to run a script that is still open for writing.
bool ServiceFixture::writeFile(const QString &name, const QByteArray &content, bool executable)
{
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    if (executable)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
    return true;
}

QString ServiceFixture::wgPath() const
{
    return m_dir.filePath(QStringLiteral("wg"));
}

// Used for serve and for the admin commands, so both work on the same data folder, server list and
// database.
QStringList ServiceFixture::commonOptions() const
{
    QStringList options{QStringLiteral("--data-dir"), m_dir.filePath(QStringLiteral("data")),
                        QStringLiteral("--servers"),
                        m_dir.filePath(QStringLiteral("servers.json"))};
    if (m_postgres)
        options << QStringLiteral("--database") << m_postgres->databaseSpec();
    return options;
}

// databaseSpec() carries no password, so it travels in the environment.
QProcessEnvironment ServiceFixture::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (m_postgres)
        env.insert(QStringLiteral("VELMORA_DB_PASSWORD"), m_postgres->password());
    return env;
}

// On false, *error has the reason and *skip tells a missing PostgreSQL from a real failure. It can
// be called again after stop(): m_dir stays, so SQLite data and wg.log carry over, while
// PostgreSQL comes back as a new, empty cluster.
bool ServiceFixture::start(QString *error, bool *skip)
{
    *skip = false;
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    if (wantsPostgres()) {
        m_postgres = std::make_unique<PostgresInstance>();
        QString why;
        switch (m_postgres->start(&why)) {
        case PostgresInstance::Outcome::Started:
            break;
        case PostgresInstance::Outcome::ProgramsMissing:
            // Only a machine without PostgreSQL skips; a server that is there but does not
            // come up is a failure.
            *skip = true;
            *error = QStringLiteral("needs PostgreSQL (postgresql): ") + why;
            // commonOptions(), environment() and database() take a set m_postgres for a running
            // server, so it is cleared.
            m_postgres.reset();
            return false;
        case PostgresInstance::Outcome::Failed:
            *error = QStringLiteral("the PostgreSQL server did not start: ") + why;
            m_postgres.reset();
            return false;
        }
    }

    // A self-signed certificate for localhost and 127.0.0.1, trusted by this client only.
    QProcess openssl;
    openssl.setWorkingDirectory(m_dir.path());
    // The loopback address is listed as an alternative name because requests go to it, and TLS
    // clients check an IP address against those entries.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), QStringLiteral("key.pem"), QStringLiteral("-out"),
                   QStringLiteral("cert.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl failed: ") +
                 QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }
    m_trusted = QSslCertificate::fromPath(m_dir.filePath(QStringLiteral("cert.pem")));

    // The server's key pair only matters for its public half.
    m_serverPublicKey = QStringLiteral("M88oV4inxwtwcMfTIB5DEsKq84SamSoAdN/gySD73mc=");
    // Both scripts append to wg.log in their own folder, where wgLog() reads it. A call for server
    // 5 logs two lines: the ip script logs, drops "netns exec ns-test" with shift 3 and then runs
    // the wg script.
    if (!writeFile(QStringLiteral("wg"), kWgStandIn, true) ||
        !writeFile(QStringLiteral("ip"), kIpStandIn, true)) {
        *error = QStringLiteral("cannot write the stand-in programs");
        return false;
    }
    // Each entry sets up another case: 1 has a lower-case country code, 2 is premium, 3 has
    // provision off and a /30 subnet of just four addresses, 4 uses the interface the wg script
    // rejects, and 5 sits in a namespace. One arg() call fills in all values, so a % in a path is
    // not taken for a placeholder.
    const QString servers =
        QStringLiteral(R"({
  "wg_path": "%1",
  "ip_path": "%2",
  "servers": [
    {"id": 1, "name": "Madrid 1", "country": "Spain", "country_code": "es", "city": "Madrid",
     "ip_address": "192.0.2.10", "port": 51820, "ping": 21, "load": 35,
     "interface": "wg-test1", "tunnel_subnet": "10.77.1.0/24", "dns": "10.77.1.1",
     "public_key": "%3"},
    {"id": 2, "name": "Frankfurt Gold", "country": "Germany", "country_code": "DE",
     "city": "Frankfurt", "ip_address": "192.0.2.20", "port": 51821, "ping": 30, "load": 10,
     "is_premium": true, "interface": "wg-test2", "tunnel_subnet": "10.77.2.0/24",
     "public_key": "%3"},
    {"id": 3, "name": "Quiet", "country": "Portugal", "country_code": "PT", "city": "Lisbon",
     "ip_address": "192.0.2.30", "port": 51822, "ping": 40, "load": 5,
     "interface": "wg-test3", "tunnel_subnet": "10.77.3.0/30", "dns": null,
     "allowed_ips": "10.77.3.0/30, 10.99.0.0/16", "provision": false, "connected_users": 85,
     "public_key": "%3"},
    {"id": 4, "name": "Broken", "country": "France", "country_code": "FR", "city": "Paris",
     "ip_address": "192.0.2.40", "port": 51823, "ping": 50, "load": 90,
     "interface": "wg-broken", "tunnel_subnet": "10.77.4.0/24", "public_key": "%3"},
    {"id": 5, "name": "Namespaced", "country": "Italy", "country_code": "IT", "city": "Rome",
     "ip_address": "192.0.2.50", "port": 51824, "ping": 60, "load": 20,
     "interface": "wg-test5", "netns": "ns-test", "tunnel_subnet": "10.77.5.0/24",
     "public_key": "%3"}
  ]
})")
            .arg(wgPath(), m_dir.filePath(QStringLiteral("ip")), m_serverPublicKey);
    if (!writeFile(QStringLiteral("servers.json"), servers.toUtf8())) {
        *error = QStringLiteral("cannot write the servers file");
        return false;
    }

    m_output.clear(); // a restart must not find the previous run's address
    m_service = std::make_unique<QProcess>();
    m_service->setProcessEnvironment(environment());
    // With one stream, the search below finds the address line on either channel and a failed
    // start reports both.
    m_service->setProcessChannelMode(QProcess::MergedChannels);
    // The service must not outlive a test that crashes.
    m_service->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_service->start(
        QStringLiteral(VELMORA_SERVICE_EXE),
        QStringList{QStringLiteral("serve"), QStringLiteral("--listen"),
                    QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0"),
                    QStringLiteral("--cert"), m_dir.filePath(QStringLiteral("cert.pem")),
                    QStringLiteral("--key"), m_dir.filePath(QStringLiteral("key.pem"))} +
            commonOptions() + m_serveArguments);
    // The service prints its address once it listens; port 0 lets it pick a free one.
    const QRegularExpression listening(
        QStringLiteral("listening on (https://127\\.0\\.0\\.1:\\d+)/vpn-api/api"));
    QElapsedTimer clock;
    clock.start();
    // Output is collected across rounds because the line can arrive in pieces. The pattern asks
    // for the path after the port, so a port cut off halfway cannot match. The capture leaves that
    // path out, which is why callers pass paths that begin with /vpn-api/api.
    while (clock.elapsed() < 30000) {
        if (!m_service->waitForReadyRead(500) && m_service->state() == QProcess::NotRunning)
            break;
        m_output += m_service->readAll();
        const auto match = listening.match(QString::fromUtf8(m_output));
        if (match.hasMatch()) {
            m_base = match.captured(1);
            return true;
        }
    }
    m_output += m_service->readAll();
    *error = QStringLiteral("the service did not start: ") + QString::fromUtf8(m_output);
    return false;
}

// Skips parts that are not there, so it also works after a failed start() and again from the
// destructor. The service goes first, while its database is still up.
void ServiceFixture::stop()
{
    if (m_service) {
        // SIGTERM lets the service exit by itself, and m_exitCode records how, with -1 for a
        // crash. If it has to be killed after 30 seconds, m_exitCode keeps its earlier value.
        m_service->terminate();
        if (m_service->waitForFinished(30000)) {
            m_exitCode =
                m_service->exitStatus() == QProcess::NormalExit ? m_service->exitCode() : -1;
        } else {
            m_service->kill();
            m_service->waitForFinished(5000);
        }
        m_output += m_service->readAll();
        m_service.reset();
    }
    if (QSqlDatabase::contains(m_connectionName)) {
        // The false looks the connection up without opening it. This temporary handle is gone by
        // the next line, as removeDatabase() needs; a copy that a test still holds stops working.
        QSqlDatabase::database(m_connectionName, false).close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
    m_postgres.reset();
}

// Sends one request and blocks until it ends. An HTTP error status is an ordinary result here;
// when no HTTP answer arrives, status is 0.
ServiceFixture::Reply ServiceFixture::call(const QByteArray &method, const QString &path,
                                           const QByteArray &body, const QByteArray &token)
{
    QNetworkRequest request(QUrl(m_base + path));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(m_trusted);
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("Accept", "application/json");
    if (!token.isEmpty())
        request.setRawHeader("X-Auth-Token", token);
    // Aborts a stalled transfer, which also emits finished(), before the 25 second wait below runs
    // out.
    request.setTransferTimeout(20000);
    QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // If finished() had already been emitted, wait() would sit through its whole time limit.
    if (!reply->isFinished())
        finished.wait(25000);
    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.contentType = reply->rawHeader("Content-Type");
    result.allow = reply->rawHeader("Allow");
    // A body that is not JSON gives an empty object, so lookups in json find nothing; isJsonObject
    // tells this from a real {}.
    const QJsonDocument document = QJsonDocument::fromJson(result.body);
    result.isJsonObject = document.isObject();
    result.json = document.object();
    reply->deleteLater();
    return result;
}

// Runs one command in a process of its own. arguments must not be empty, as its first entry is the
// command: {create-user, --premium} becomes create-user, the common options, then --premium.
ServiceFixture::AdminResult ServiceFixture::admin(const QStringList &arguments,
                                                  const QByteArray &input)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(VELMORA_SERVICE_EXE),
                  QStringList{arguments.first()} + commonOptions() + arguments.mid(1));
    process.write(input);
    // Gives the command end of file, without which one that reads all its input would wait until
    // the time limit.
    process.closeWriteChannel();
    AdminResult result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Returns the session token. If the answer has no data object, the token is empty and *id is 0.
QByteArray ServiceFixture::registerAccount(const QString &email, const QString &password,
                                           qint64 *id)
{
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("name"), QStringLiteral("Test User")}};
    const Reply reply = call("POST", QStringLiteral("/vpn-api/api/auth/register.php"),
                             QJsonDocument(body).toJson(QJsonDocument::Compact));
    const QJsonObject data = reply.json.value(QStringLiteral("data")).toObject();
    if (data.isEmpty())
        qWarning("registration failed: %d %s", reply.status, reply.body.constData());
    if (id)
        *id = data.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toInteger();
    return data.value(QStringLiteral("token")).toString().toLatin1();
}

// A refused sign-in gives an empty token and no warning, since each missing level of the JSON
// reads as an empty object.
QByteArray ServiceFixture::signIn(const QString &email, const QString &password)
{
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password}};
    const Reply reply = call("POST", QStringLiteral("/vpn-api/api/auth/login.php"),
                             QJsonDocument(body).toJson(QJsonDocument::Compact));
    return reply.json.value(QStringLiteral("data"))
        .toObject()
        .value(QStringLiteral("token"))
        .toString()
        .toLatin1();
}

// The first call creates a connection apart from the service's own; later calls reuse it until
// stop() removes it, so after a restart the next call connects to the new instance.
QSqlDatabase ServiceFixture::database()
{
    if (QSqlDatabase::contains(m_connectionName))
        return QSqlDatabase::database(m_connectionName);
    QSqlDatabase db;
    if (m_postgres) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
        db.setHostName(m_postgres->socketFolder()); // a folder: libpq takes the socket in it
        // Needed even without TCP: libpq builds the socket's file name from it.
        db.setPort(m_postgres->port());
        db.setDatabaseName(QStringLiteral("velmora"));
        db.setUserName(QStringLiteral("velmora"));
        db.setPassword(m_postgres->password());
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        db.setDatabaseName(m_dir.filePath(QStringLiteral("data/velmora.sqlite3")));
        // The service may hold the file locked; a query then waits up to 5 seconds instead of
        // failing at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    db.open();
    return db;
}

// One entry per script run, oldest first, such as "wg show wg-test1 latest-handshakes"; empty when
// none has run.
QStringList ServiceFixture::wgLog() const
{
    QFile file(m_dir.filePath(QStringLiteral("wg.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QDir ServiceFixture::outbox() const
{
    return QDir(m_dir.filePath(QStringLiteral("data/outbox")));
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The process id keeps test programs that run at once apart, and the counter does so within one:
// in process 4711, tag a gives a.4711.1 and then a.4711.2 before the @.
QString uniqueEmail(const QString &tag)
{
    static int counter = 0;
    return QStringLiteral("%1.%2.%3@example.com")
        .arg(tag)
        .arg(QCoreApplication::applicationPid())
        .arg(++counter);
}
