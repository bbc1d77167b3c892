/*
 * Brings up a private PostgreSQL cluster for a test and takes it down again. start() picks the
 * newest installed programs, makes a temporary folder and a random password, runs initdb, starts
 * postgres as a child process, polls it with pg_isready and creates the database. The one-shot
 * tools go through runTool(), while the server stays in m_server. The folder holds the cluster,
 * socket, log and password file, so it has to outlive the server, and stop() ends them in that
 * order.
 */
#include "postgres_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QVersionNumber>
#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kUser = QStringLiteral("velmora");
const QString kDatabase = QStringLiteral("velmora");

// Folder names are compared as version numbers, so 16 beats 9.6 although it sorts before it as
// text. A name with no leading number gives a null version, which is not greater than the initial
// one, so it is not picked. Returns an empty string when nothing fits.
QString newestBinDir()
{
    QString best;
    QVersionNumber bestVersion;
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    for (const QString &entry : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString bin = root.filePath(entry + QStringLiteral("/bin"));
        const QVersionNumber version = QVersionNumber::fromString(entry);
        if (QFile::exists(bin + QStringLiteral("/initdb")) &&
            QFile::exists(bin + QStringLiteral("/postgres")) && version > bestVersion) {
            best = bin;
            bestVersion = version;
        }
    }
    return best;
}

// Only names the socket file (.s.PGSQL.PORT) in the instance's own folder.
constexpr int kPort = 5432;
// How long the server may take to accept connections; generous for a loaded machine.
constexpr qint64 kStartLimitMs = 120000;

bool giveTo(const QString &path, uid_t uid, gid_t gid)
{
    return ::chown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

} // namespace

PostgresInstance::PostgresInstance() = default;

PostgresInstance::~PostgresInstance()
{
    stop();
}

// Runs one tool to its end and blocks meanwhile; true only for a normal exit with code 0. *output
// gets standard output and standard error as one text, also on failure. asServerUser has an effect
// only when the tests run as root.
bool PostgresInstance::runTool(const QString &tool, const QStringList &arguments, bool asServerUser,
                               QString *output)
{
    QProcess process;
    const QString program = m_binDir + QLatin1Char('/') + tool;
    if (asServerUser && m_asPostgresUser) {
        process.setProgram(QStringLiteral("/usr/sbin/runuser"));
        process.setArguments(QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                         QStringLiteral("--"), program} +
                             arguments);
    } else {
        process.setProgram(program);
        process.setArguments(arguments);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The client tools take the password from here instead of prompting for it.
    env.insert(QStringLiteral("PGPASSWORD"), m_password);
    // Keeps messages untranslated and, for initdb, makes C the cluster's locale.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    // The postgres user may have no access to the caller's current folder; this one is handed over
    // to it.
    process.setWorkingDirectory(m_dir->path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    const bool finished = process.waitForFinished(120000);
    *output = QString::fromLocal8Bit(process.readAll());
    // Also reached when the tool could not be started at all.
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

PostgresInstance::Outcome PostgresInstance::start(QString *why)
{
    m_binDir = newestBinDir();
    if (m_binDir.isEmpty()) {
        *why = QStringLiteral("no PostgreSQL server programs under /usr/lib/postgresql");
        return Outcome::ProgramsMissing;
    }
    for (const char *tool : {"pg_isready", "createdb"}) {
        if (!QFile::exists(m_binDir + QLatin1Char('/') + QLatin1String(tool))) {
            *why = QStringLiteral("no %1 in %2").arg(QLatin1String(tool), m_binDir);
            return Outcome::ProgramsMissing;
        }
    }
    const auto failed = [why](const QString &what) {
        *why = what;
        return Outcome::Failed;
    };
    m_dir =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/velmora-pg-XXXXXX"));
    if (!m_dir->isValid())
        return failed(QStringLiteral("cannot create a temporary folder"));
    // Hex digits need no escaping in the password file or the environment.
    m_password = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::number(QRandomGenerator::system()->generate64()),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(24));
    const QString pwFile = m_dir->filePath(QStringLiteral("pw"));
    {
        // The inner scope closes the file, which flushes it, before initdb reads it.
        QFile file(pwFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(m_password.toLatin1() + '\n') <= 0)
            return failed(QStringLiteral("cannot write the password file"));
    }

    m_asPostgresUser = ::geteuid() == 0;
    if (m_asPostgresUser) {
        // Debian's server package makes the postgres user; without it the install is broken.
        const passwd *user = ::getpwnam("postgres");
        if (!user || !QFile::exists(QStringLiteral("/usr/sbin/runuser")))
            return failed(QStringLiteral("running as root, but there is no postgres user or "
                                         "runuser"));
        m_uid = user->pw_uid;
        m_gid = user->pw_gid;
        // QTemporaryDir lets only its owner into the folder, so without this initdb could not
        // create the cluster there as postgres. It also reads the password file under that user.
        if (!giveTo(m_dir->path(), user->pw_uid, user->pw_gid) ||
            !giveTo(pwFile, user->pw_uid, user->pw_gid))
            return failed(QStringLiteral("cannot hand the temporary folder to the postgres user"));
    }

    QString output;
    const QString dataDir = m_dir->filePath(QStringLiteral("data"));
    // kUser becomes the cluster's superuser, and scram-sha-256 makes socket connections ask for
    // the password too.
    if (!runTool(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), dataDir, QStringLiteral("-U"), kUser,
                  QStringLiteral("--pwfile=") + pwFile, QStringLiteral("--auth=scram-sha-256"),
                  QStringLiteral("-E"), QStringLiteral("UTF8"),
                  QStringLiteral("--no-instructions")},
                 true, &output))
        return failed(QStringLiteral("initdb failed: ") + output.trimmed());
    // The socket's path must fit a sockaddr_un; the server would only log that and wait.
    const QString socketPath =
        socketFolder() + QStringLiteral("/.s.PGSQL.") + QString::number(kPort);
    // The size counts bytes, and the closing zero needs room too, hence >=. On Linux the field has
    // 108 bytes, so 107 is the longest path that passes; /tmp/velmora-pg-AbCdEf/.s.PGSQL.5432
    // takes 36.
    if (QFile::encodeName(socketPath).size() >= int(sizeof(sockaddr_un::sun_path)))
        return failed(QStringLiteral("the socket path %1 is too long for a Unix socket (a "
                                     "shorter TMPDIR helps)")
                          .arg(socketPath));
    m_server = std::make_unique<QProcess>();
    m_server->setProgram(m_binDir + QStringLiteral("/postgres"));
    // No TCP at all: the socket in this instance's own folder is the only way in.
    m_server->setArguments({QStringLiteral("-D"), dataDir, QStringLiteral("-p"),
                            QString::number(kPort), QStringLiteral("-c"),
                            QStringLiteral("listen_addresses="), QStringLiteral("-k"),
                            socketFolder()});
    m_server->setStandardOutputFile(m_dir->filePath(QStringLiteral("server.log")));
    m_server->setStandardErrorFile(m_dir->filePath(QStringLiteral("server.log")),
                                   QIODevice::Append);
    const bool dropToPostgres = m_asPostgresUser;
    const uid_t uid = m_uid;
    const gid_t gid = m_gid;
    m_server->setChildProcessModifier([dropToPostgres, uid, gid] {
        // Only system calls here: this runs in the child between fork and exec.
        if (dropToPostgres) {
            ::setgroups(0, nullptr);
            // The group changes first, because after setuid() the process may no longer change it.
            // Linux clears the parent-death signal when the effective user or group changes, so
            // the prctl() call has to come after both.
            if (::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(127);
        }
        ::prctl(PR_SET_PDEATHSIG, SIGINT); // fast shutdown when the test dies
    });
    m_server->start();
    if (!m_server->waitForStarted(10000)) {
        const QString error = m_server->errorString();
        m_server.reset();
        return failed(QStringLiteral("cannot start postgres: ") + error);
    }
    // pg_isready answers at once either way; polled until the server takes connections,
    // ends, or the limit passes.
    QElapsedTimer clock;
    clock.start();
    bool ready = false;
    while (!ready && m_server->state() == QProcess::Running && clock.elapsed() < kStartLimitMs) {
        // pg_isready exits with 0 once connections are accepted and with another code while the
        // server is still starting, which runTool() turns into false. It does not log in, so the
        // caller's own account will do.
        ready = runTool(QStringLiteral("pg_isready"),
                        {QStringLiteral("-q"), QStringLiteral("-h"), socketFolder(),
                         QStringLiteral("-p"), QString::number(kPort)},
                        false, &output);
        if (!ready)
            QThread::msleep(100);
    }
    if (!ready) {
        const QString what = m_server->state() == QProcess::Running
                                 ? QStringLiteral("postgres did not accept connections within "
                                                  "%1 s")
                                       .arg(kStartLimitMs / 1000)
                                 : QStringLiteral("postgres ended while starting");
        // The server's state and its log are taken before stop(), which destroys m_server and
        // deletes the folder with the log.
        const QString log = serverLog();
        stop();
        return failed(what + QStringLiteral("; its log:\n") + log);
    }
    // Connects through the socket as kUser with the password from the environment, so kUser owns
    // the new database.
    if (!runTool(QStringLiteral("createdb"),
                 {QStringLiteral("-h"), socketFolder(), QStringLiteral("-p"),
                  QString::number(kPort), QStringLiteral("-U"), kUser, kDatabase},
                 false, &output)) {
        const QString log = serverLog();
        stop();
        return failed(QStringLiteral("createdb failed: ") + output.trimmed() +
                      QStringLiteral("; the server's log:\n") + log);
    }
    return Outcome::Started;
}

QString PostgresInstance::serverLog() const
{
    QFile log(m_dir->filePath(QStringLiteral("server.log")));
    if (!log.open(QIODevice::ReadOnly))
        return QStringLiteral("(no log)");
    return QString::fromLocal8Bit(log.readAll()).trimmed();
}

// Empty before start() and after stop().
QString PostgresInstance::socketFolder() const
{
    return m_dir ? m_dir->path() : QString();
}

int PostgresInstance::port() const
{
    return kPort;
}

// May be called repeatedly, and before start(): a part that is already gone is skipped. The
// destructor relies on this.
void PostgresInstance::stop()
{
    if (m_server) {
        // QProcess::terminate() would send SIGTERM, a smart shutdown that waits for clients to
        // leave; SIGINT ends their sessions.
        if (m_server->state() != QProcess::NotRunning) {
            ::kill(pid_t(m_server->processId()), SIGINT); // fast shutdown
            if (!m_server->waitForFinished(30000)) {
                m_server->kill();
                m_server->waitForFinished(5000);
            }
        }
        m_server.reset();
    }
    m_dir.reset(); // removes the cluster
}

// Leaves the password out; callers take it from password(). Encoding keeps the URL valid when the
// folder's path has spaces or other special characters.
QString PostgresInstance::databaseSpec() const
{
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(kUser);
    url.setPath(QLatin1Char('/') + kDatabase);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("host"), socketFolder()); // the port is the default
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}
