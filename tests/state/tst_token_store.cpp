#include "storage/token_store.h"
#include "support/stdout_capture.h"
#include "support/test_requirements.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <qt6keychain/keychain.h>

namespace {

const char *const MemoryFallbackChild = "--memory-fallback-child";
const QString ChildToken = QStringLiteral("child-token-7f3a9c");

// Runs in a child process without a session bus: no credential store can answer there.
// Returns 0 when the token still works for the run, else the number of the failed check.
int memoryFallbackChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TokenStore store(
        QStringLiteral("VelmoraVPN-test-fallback-%1").arg(QCoreApplication::applicationPid()));
    if (!QCoro::waitFor(store.write(7, ChildToken)))
        return 1;
    if (store.usesKeychain())
        return 2;
    for (int i = 0; i < 2; ++i) {
        if (QCoro::waitFor(store.read()) != std::optional<QString>(ChildToken))
            return 3;
        if (QCoro::waitFor(store.readEntry())->userId != std::optional<qint64>(7))
            return 3;
    }
    // Later calls stay in memory without further complaints.
    if (!QCoro::waitFor(store.write(ChildToken + u'2')))
        return 4;
    QCoro::waitFor(store.remove());
    if (QCoro::waitFor(store.read()).has_value())
        return 5;
    return 0;
}

// The credential store's entry as QtKeychain holds it, bypassing TokenStore.
QString rawEntry(const QString &service)
{
    QKeychain::ReadPasswordJob job(service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QStringLiteral("auth_token"));
    job.start();
    QCoro::waitFor(qCoro(&job, &QKeychain::Job::finished));
    return job.error() == QKeychain::NoError ? job.textData() : QString();
}

} // namespace

class TestTokenStore final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void keychainKeepsTokenAcrossObjects();
    void removingAnAbsentEntryIsNotAFailure();
    void memoryOnlyStoreKeepsTokenAcrossReads();
    void memoryFallbackWithoutSessionBus();

private:
    QString m_service;
};

void TestTokenStore::init()
{
    const char *const withoutKeychain[] = {"memoryFallbackWithoutSessionBus",
                                           "memoryOnlyStoreKeepsTokenAcrossReads"};
    if (std::none_of(std::begin(withoutKeychain), std::end(withoutKeychain), [](const char *name) {
            return std::strcmp(QTest::currentTestFunction(), name) == 0;
        })) {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            VELMORA_SKIP("needs a D-Bus session with a Secret Service (scripts/with-session.sh)");
    }
    // An entry of this test's own, never the client's real one.
    m_service = QStringLiteral("VelmoraVPN-test-%1").arg(QCoreApplication::applicationPid());
}

void TestTokenStore::cleanup()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        TokenStore store(m_service);
        QCoro::waitFor(store.remove());
    }
}

// What one object wrote, a fresh object (as after a restart) reads back from the keychain:
// the token with the account it belongs to, as one entry.
void TestTokenStore::keychainKeepsTokenAcrossObjects()
{
    TokenStore first(m_service);
    QVERIFY(QCoro::waitFor(first.write(7, QStringLiteral("tok-1"))));
    QVERIFY2(first.usesKeychain(), "the Secret Service did not answer");
    QCOMPARE(rawEntry(m_service), QStringLiteral(R"({"user_id":7,"token":"tok-1"})"));

    TokenStore second(m_service);
    QCOMPARE(QCoro::waitFor(second.read()), std::optional<QString>(QStringLiteral("tok-1")));
    const std::optional<TokenStore::Entry> entry = QCoro::waitFor(second.readEntry());
    QVERIFY(entry);
    QCOMPARE(entry->userId, std::optional<qint64>(7));
    QCOMPARE(entry->token, QStringLiteral("tok-1"));
    // A token with characters JSON escapes, written over the earlier entry as a whole.
    const QString odd = QStringLiteral("tok-\"2\\\u00e9");
    QVERIFY(QCoro::waitFor(second.write(8, odd)));
    QCOMPARE(QCoro::waitFor(first.read()), std::optional<QString>(odd));
    QCOMPARE(QCoro::waitFor(first.readEntry())->userId, std::optional<qint64>(8));

    QCoro::waitFor(second.remove());
    QCOMPARE(QCoro::waitFor(first.read()), std::nullopt);
    QVERIFY(first.usesKeychain());
    QVERIFY(second.usesKeychain());

    TokenStore other(m_service + QStringLiteral("-other"));
    QCOMPARE(QCoro::waitFor(other.read()), std::nullopt);
}

void TestTokenStore::removingAnAbsentEntryIsNotAFailure()
{
    TokenStore store(m_service);
    StdoutCapture capture;
    QCoro::waitFor(store.remove());
    QCOMPARE(QCoro::waitFor(store.read()), std::nullopt);
    QCOMPARE(capture.take(), QByteArray());
    QVERIFY(store.usesKeychain());
}

void TestTokenStore::memoryOnlyStoreKeepsTokenAcrossReads()
{
    TokenStore store(m_service, TokenStore::Backend::MemoryOnly);
    QVERIFY(QCoro::waitFor(store.write(QStringLiteral("tok-m"))));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(QCoro::waitFor(store.read()), std::optional<QString>(QStringLiteral("tok-m")));
    QCoro::waitFor(store.remove());
    QCOMPARE(QCoro::waitFor(store.read()), std::nullopt);
}

void TestTokenStore::memoryFallbackWithoutSessionBus()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("DISPLAY"));
    // Anything a careless fallback would write (a settings file) would land in here.
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));

    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(MemoryFallbackChild)});
    QVERIFY(child.waitForFinished(30000));
    const QByteArray out = child.readAllStandardOutput();
    const QByteArray err = child.readAllStandardError();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit, err.constData());
    QCOMPARE(child.exitCode(), 0);

    // One line says the token is kept in memory; nothing anywhere shows the token.
    QCOMPARE(out.count('\n'), 1);
    QVERIFY2(out.contains("in memory"), out.constData());
    QVERIFY(!out.contains(ChildToken.toUtf8()));
    QVERIFY(!err.contains(ChildToken.toUtf8()));
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(ChildToken.toUtf8()), qPrintable(file.fileName()));
    }
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], MemoryFallbackChild) == 0)
        return memoryFallbackChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestTokenStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_token_store.moc"
