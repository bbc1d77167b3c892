#include "storage/token_store.h"
#include "support/stdout_capture.h"
#include "support/test_requirements.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <qt6keychain/keychain.h>

namespace {

const char *const MemoryFallbackChild = "--memory-fallback-child";
const char *const OwnProcessChild = "--own-process-child";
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

// Runs with the session's credential store: writes, reads and removes an entry, as the
// desktop client does at sign-in, start-up and sign-out. Returns 0 when that worked and the
// store's libraries never came into this process (the test program links QtKeychain, which
// loads them on its first job), else the number of the failed check.
int ownProcessChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TokenStore store(
        QStringLiteral("VelmoraVPN-test-own-process-%1").arg(QCoreApplication::applicationPid()));
    if (!QCoro::waitFor(store.write(7, ChildToken)) || !store.usesKeychain())
        return 1;
    if (QCoro::waitFor(store.read()) != std::optional<QString>(ChildToken))
        return 2;
    QCoro::waitFor(store.remove());
    if (QCoro::waitFor(store.read()).has_value() || !store.usesKeychain())
        return 3;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return 4;
    return maps.readAll().contains("libsecret") ? 5 : 0;
}

QString helperPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/velmora-credentials");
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
    void missingHelperFallsBackToMemory();
    void storeLibrariesStayOutOfTheProcess();
    void storeIsAskedOncePerRun();
    void helperRefusesMalformedCalls_data();
    void helperRefusesMalformedCalls();

private:
    QString m_service;
};

void TestTokenStore::init()
{
    const char *const withoutKeychain[] = {"memoryFallbackWithoutSessionBus",
                                           "memoryOnlyStoreKeepsTokenAcrossReads",
                                           "missingHelperFallsBackToMemory"};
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
    TokenStore third(m_service);
    QCOMPARE(QCoro::waitFor(third.read()), std::optional<QString>(odd));
    QCOMPARE(QCoro::waitFor(third.readEntry())->userId, std::optional<qint64>(8));

    QCoro::waitFor(second.remove());
    QCOMPARE(QCoro::waitFor(TokenStore(m_service).read()), std::nullopt);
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

// Without its program the credential store cannot answer: the session is kept in memory for
// the run, as when no store is there at all, and the diagnostic says what was missing.
void TestTokenStore::missingHelperFallsBackToMemory()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    TokenStore::useHelperProgram(empty.filePath(QStringLiteral("velmora-credentials")));
    const auto restore = qScopeGuard([] { TokenStore::useHelperProgram(QString()); });

    TokenStore store(m_service);
    StdoutCapture capture;
    QVERIFY(QCoro::waitFor(store.write(3, QStringLiteral("tok-mem"))));
    QVERIFY(!store.usesKeychain());
    QCOMPARE(QCoro::waitFor(store.read()), std::optional<QString>(QStringLiteral("tok-mem")));
    const QByteArray said = capture.take();
    QCOMPARE(said.count('\n'), 1);
    QVERIFY2(said.contains("velmora-credentials could not be run"), said.constData());
    QVERIFY2(said.contains("in memory"), said.constData());
    QVERIFY(!said.contains("tok-mem"));
}

void TestTokenStore::storeLibrariesStayOutOfTheProcess()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(OwnProcessChild)});
    QVERIFY(child.waitForFinished(30000));
    const QByteArray err = child.readAllStandardError();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit, err.constData());
    QVERIFY2(child.exitCode() == 0,
             qPrintable(QStringLiteral("check %1 failed: %2")
                            .arg(child.exitCode())
                            .arg(QString::fromUtf8(err + child.readAllStandardOutput()))));
}

// The token goes with every request: it is read from the store once, then kept, together with
// what the object itself writes and removes.
void TestTokenStore::storeIsAskedOncePerRun()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString calls = dir.filePath(QStringLiteral("calls"));
    const QString counter = dir.filePath(QStringLiteral("velmora-credentials"));
    {
        QFile script(counter);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\nexec '%2' \"$@\"\n")
                         .arg(calls, helperPath())
                         .toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    TokenStore::useHelperProgram(counter);
    const auto restore = qScopeGuard([] { TokenStore::useHelperProgram(QString()); });
    const auto operations = [&calls] {
        QFile file(calls);
        return file.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                   : QStringList();
    };

    TokenStore writer(m_service);
    QVERIFY(QCoro::waitFor(writer.write(5, QStringLiteral("tok-once"))));
    for (int i = 0; i < 10; ++i)
        QCOMPARE(QCoro::waitFor(writer.read()), std::optional<QString>(QStringLiteral("tok-once")));
    QCOMPARE(operations(), QStringList{QStringLiteral("write")});

    TokenStore reader(m_service); // as in the next run
    for (int i = 0; i < 10; ++i)
        QCOMPARE(QCoro::waitFor(reader.read()), std::optional<QString>(QStringLiteral("tok-once")));
    QCoro::waitFor(reader.remove());
    QCOMPARE(QCoro::waitFor(reader.read()), std::nullopt);
    QCOMPARE(operations(), (QStringList{QStringLiteral("write"), QStringLiteral("read"),
                                        QStringLiteral("delete")}));
    QVERIFY(reader.usesKeychain());
    QCOMPARE(rawEntry(m_service), QString());
}

void TestTokenStore::helperRefusesMalformedCalls_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("says");
    const QString key = QStringLiteral("auth_token");
    const QByteArray usage = "usage: velmora-credentials";
    QTest::newRow("nothing") << QStringList() << QByteArray() << usage;
    QTest::newRow("unknown operation")
        << QStringList{QStringLiteral("list"), QStringLiteral("{service}"), key} << QByteArray()
        << usage;
    QTest::newRow("no key") << QStringList{QStringLiteral("write"), QStringLiteral("{service}")}
                            << QByteArray("x") << usage;
    QTest::newRow("empty service")
        << QStringList{QStringLiteral("write"), QString(), key} << QByteArray("x") << usage;
    QTest::newRow("extra argument")
        << QStringList{QStringLiteral("write"), QStringLiteral("{service}"), key, key}
        << QByteArray("x") << usage;
    QTest::newRow("entry over 64 KiB")
        << QStringList{QStringLiteral("write"), QStringLiteral("{service}"), key}
        << QByteArray(64 * 1024 + 1, 'x') << QByteArray("the entry is too long");
}

// velmora-credentials run by hand: a call of any other form changes nothing and says so.
void TestTokenStore::helperRefusesMalformedCalls()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, says);
    arguments.replaceInStrings(QStringLiteral("{service}"), m_service);

    QProcess helper;
    helper.start(helperPath(), arguments);
    QVERIFY2(helper.waitForStarted(), qPrintable(helper.errorString()));
    helper.write(input);
    helper.closeWriteChannel();
    QVERIFY(helper.waitForFinished(30000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 64);
    QCOMPARE(helper.readAllStandardOutput(), QByteArray());
    QVERIFY(helper.readAllStandardError().startsWith(says));
    QCOMPARE(rawEntry(m_service), QString());
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], MemoryFallbackChild) == 0)
        return memoryFallbackChild(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], OwnProcessChild) == 0)
        return ownProcessChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestTokenStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_token_store.moc"
