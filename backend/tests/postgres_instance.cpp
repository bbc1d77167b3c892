#include "postgres_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>
#include <QVersionNumber>
#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QString kUser = QStringLiteral("velmora");
const QString kDatabase = QStringLiteral("velmora");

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

int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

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
    env.insert(QStringLiteral("PGPASSWORD"), m_password);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_dir->path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    const bool finished = process.waitForFinished(120000);
    *output = QString::fromLocal8Bit(process.readAll());
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PostgresInstance::start(QString *whyNot)
{
    m_binDir = newestBinDir();
    if (m_binDir.isEmpty()) {
        *whyNot = QStringLiteral("no PostgreSQL server programs under /usr/lib/postgresql");
        return false;
    }
    m_dir =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/velmora-pg-XXXXXX"));
    if (!m_dir->isValid()) {
        *whyNot = QStringLiteral("cannot create a temporary folder");
        return false;
    }
    m_password = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::number(QRandomGenerator::system()->generate64()),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(24));
    const QString pwFile = m_dir->filePath(QStringLiteral("pw"));
    {
        QFile file(pwFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(m_password.toLatin1() + '\n') <= 0) {
            *whyNot = QStringLiteral("cannot write the password file");
            return false;
        }
    }

    m_asPostgresUser = ::geteuid() == 0;
    if (m_asPostgresUser) {
        const passwd *user = ::getpwnam("postgres");
        if (!user || !QFile::exists(QStringLiteral("/usr/sbin/runuser"))) {
            *whyNot = QStringLiteral("running as root, but there is no postgres user or runuser");
            return false;
        }
        m_uid = user->pw_uid;
        m_gid = user->pw_gid;
        if (!giveTo(m_dir->path(), user->pw_uid, user->pw_gid) ||
            !giveTo(pwFile, user->pw_uid, user->pw_gid)) {
            *whyNot = QStringLiteral("cannot hand the temporary folder to the postgres user");
            return false;
        }
    }

    QString output;
    const QString dataDir = m_dir->filePath(QStringLiteral("data"));
    if (!runTool(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), dataDir, QStringLiteral("-U"), kUser,
                  QStringLiteral("--pwfile=") + pwFile, QStringLiteral("--auth=scram-sha-256"),
                  QStringLiteral("-E"), QStringLiteral("UTF8"),
                  QStringLiteral("--no-instructions")},
                 true, &output)) {
        *whyNot = QStringLiteral("initdb failed: ") + output.trimmed();
        return false;
    }
    m_port = freePort();
    m_server = std::make_unique<QProcess>();
    m_server->setProgram(m_binDir + QStringLiteral("/postgres"));
    m_server->setArguments({QStringLiteral("-D"), dataDir, QStringLiteral("-p"),
                            QString::number(m_port), QStringLiteral("-c"),
                            QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-k"),
                            m_dir->path()});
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
            if (::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(127);
        }
        ::prctl(PR_SET_PDEATHSIG, SIGINT); // fast shutdown when the test dies
    });
    m_server->start();
    if (!m_server->waitForStarted(10000)) {
        *whyNot = QStringLiteral("cannot start postgres: ") + m_server->errorString();
        m_server.reset();
        return false;
    }
    bool ready = false;
    for (int attempt = 0; attempt < 120 && !ready; ++attempt) {
        if (m_server->state() != QProcess::Running)
            break;
        ready = runTool(QStringLiteral("pg_isready"),
                        {QStringLiteral("-q"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("-p"), QString::number(m_port)},
                        false, &output);
        if (!ready)
            QThread::msleep(250);
    }
    if (!ready) {
        QFile log(m_dir->filePath(QStringLiteral("server.log")));
        log.open(QIODevice::ReadOnly);
        *whyNot = QStringLiteral("postgres did not come up: ") +
                  QString::fromLocal8Bit(log.readAll()).trimmed();
        stop();
        return false;
    }
    if (!runTool(QStringLiteral("createdb"),
                 {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                  QString::number(m_port), QStringLiteral("-U"), kUser, kDatabase},
                 false, &output)) {
        *whyNot = QStringLiteral("createdb failed: ") + output.trimmed();
        stop();
        return false;
    }
    return true;
}

void PostgresInstance::stop()
{
    if (m_server) {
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

QString PostgresInstance::databaseSpec() const
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(kUser).arg(m_port).arg(kDatabase);
}
