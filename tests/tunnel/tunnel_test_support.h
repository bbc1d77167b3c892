#pragma once

#include "core/app_exception.h"
#include "services/tunnel_driver.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTest>
#include <optional>
#include <sys/stat.h>
#include <utility>

// Stand-in WireGuard programs: copies of fixtures/standin.sh under the programs' names. They
// share one answer folder ($STANDIN_DIR), where the test scripts their answers and reads
// the calls they logged.
class StandIns final {
public:
    explicit StandIns(QString answerDir) : m_dir(std::move(answerDir))
    {
        QDir().mkpath(m_dir);
        qputenv("STANDIN_DIR", QFile::encodeName(m_dir));
    }

    // Places a stand-in called `name` in `folder`.
    static void install(const QString &folder, const QString &name)
    {
        QVERIFY(QDir().mkpath(folder));
        const QString target = QDir(folder).filePath(name);
        QFile::remove(target);
        QVERIFY(QFile::copy(QStringLiteral(TUNNEL_FIXTURES_DIR "/standin.sh"), target));
        QVERIFY(
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // What the program called `name` prints and how it exits on its next runs.
    void answer(const QString &name, int exitCode, const QByteArray &out = {},
                const QByteArray &err = {}, int delaySeconds = 0) const
    {
        write(name + QStringLiteral(".exit"), QByteArray::number(exitCode));
        write(name + QStringLiteral(".stdout"), out);
        write(name + QStringLiteral(".stderr"), err);
        if (delaySeconds > 0)
            write(name + QStringLiteral(".delay"), QByteArray::number(delaySeconds));
        else
            QFile::remove(path(name + QStringLiteral(".delay")));
    }

    // Each call as "program<TAB>arg<TAB>arg...", oldest first.
    QStringList calls() const
    {
        QFile log(path(QStringLiteral("calls.log")));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void clearCalls() const { QFile::remove(path(QStringLiteral("calls.log"))); }

    // The PATH the last run of `name` was given.
    QString pathGiven(const QString &name) const
    {
        QFile file(path(name + QStringLiteral(".path")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll().trimmed());
    }

    // Pid of the last run of `name` that was told to hang.
    qint64 hangingPid(const QString &name) const
    {
        QFile file(path(name + QStringLiteral(".pid")));
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        return file.readAll().trimmed().toLongLong();
    }

private:
    QString path(const QString &name) const { return QDir(m_dir).filePath(name); }
    void write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QString m_dir;
};

// The permission bits of a file or folder, as chmod shows them.
inline int modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 07777);
}

// The driver's operations, run to their end from a test. A thrown AppException comes back
// as its message instead of escaping the event loop that waits for the task.
struct ConnectOutcome {
    std::optional<QString> result; // the driver's answer: nullopt means success
    std::optional<QString> thrown; // the message when it threw
};

inline QCoro::Task<ConnectOutcome> connectOutcome(TunnelDriver *driver, QString config)
{
    ConnectOutcome outcome;
    try {
        outcome.result = co_await driver->connect(config);
    } catch (const AppException &e) {
        outcome.thrown = e.message();
    }
    co_return outcome;
}

inline QCoro::Task<std::optional<QString>> disconnectOutcome(TunnelDriver *driver)
{
    try {
        co_await driver->disconnect();
    } catch (const AppException &e) {
        co_return e.message();
    }
    co_return std::nullopt;
}

inline ConnectOutcome runConnect(TunnelDriver &driver, const QString &config)
{
    return QCoro::waitFor(connectOutcome(&driver, config));
}
// nullopt when it completed, else the message it threw.
inline std::optional<QString> runDisconnect(TunnelDriver &driver)
{
    return QCoro::waitFor(disconnectOutcome(&driver));
}
inline TunnelDriver::State runGetState(TunnelDriver &driver)
{
    return QCoro::waitFor(driver.getState());
}
inline TunnelStats runGetStats(TunnelDriver &driver)
{
    return QCoro::waitFor(driver.getStats());
}
inline TunnelDriver::Reading runRead(TunnelDriver &driver)
{
    return QCoro::waitFor(driver.read());
}

// Lets QCOMPARE print counters.
inline char *toString(const TunnelStats &stats)
{
    return QTest::toString(QStringLiteral("rx %1, tx %2").arg(stats.rx).arg(stats.tx));
}
inline char *toString(const TunnelDriver::Reading &reading)
{
    return QTest::toString(
        QStringLiteral("%1, rx %2, tx %3")
            .arg(reading.state == TunnelDriver::State::connected ? "connected" : "disconnected")
            .arg(reading.stats.rx)
            .arg(reading.stats.tx));
}
