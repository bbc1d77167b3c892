/*
 * Checks that text, integers and booleans written through one PreferencesStore come back unchanged
 * from a second one on the same INI file, that unreadable values yield nothing, and that a failed
 * write is reported. The round-trip tests share prefs.ini in one temporary directory, so keys from
 * an earlier test are still there for a later one, and each test looks only at keys it wrote or
 * removed itself. The configuration directory must be redirected before the first store is built.
 */
#include "storage/preferences_store.h"
#include "support/stdout_capture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestPreferencesStore final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void userStoreLocation();
    void textSurvivesRestart_data();
    void textSurvivesRestart();
    void numbersAndSwitchesSurviveRestart();
    void removeSurvivesRestart();
    void valuesOfAnotherKind_data();
    void valuesOfAnotherKind();
    void failedWriteIsReported();

private:
    QString iniPath() const { return m_dir.filePath(QStringLiteral("prefs.ini")); }

    // Lives as long as the test object, so its files outlast a test function; a test that needs an
    // untouched file picks another name.
    QTemporaryDir m_dir;
    // Takes the place of the user's configuration directory, so that a store built without a path
    // leaves the real preferences alone.
    QTemporaryDir m_configHome;
};

// Qt Test calls this once before the test functions and runs none of them if it fails.
void TestPreferencesStore::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // QSettings reads XDG_CONFIG_HOME once, at its first use.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
}

void TestPreferencesStore::userStoreLocation()
{
    PreferencesStore store;
    QCOMPARE(store.location(), m_configHome.filePath(QStringLiteral("VelmoraVPN/VelmoraVPN.ini")));
    QVERIFY(store.setBoolean(QStringLiteral("auto_connect"), true));
    // Checked while the store is still alive: a setter that returned true must already have
    // created the file, not leave that to the destructor.
    QVERIFY(QFile::exists(store.location()));
}

void TestPreferencesStore::textSurvivesRestart_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << QStringLiteral("user@example.com");
    // The result must be present but empty. std::nullopt would fail, while a null and an empty
    // QString compare equal.
    QTest::newRow("empty") << QString();
    // QSettings reads an unquoted comma as a list separator, so this would come back as two items
    // if written bare.
    QTest::newRow("comma") << QStringLiteral("Doe, Jane");
    // QSettings marks its own encoded values with a leading @, so text that starts like one must
    // be escaped.
    QTest::newRow("leading at") << QStringLiteral("@Variant(x)");
    QTest::newRow("ini syntax") << QStringLiteral("a=b; [c] #d");
    QTest::newRow("quotes and backslash") << QStringLiteral("\"q\" \\ end");
    QTest::newRow("spaces") << QStringLiteral("  padded  ");
    QTest::newRow("line break") << QStringLiteral("two\nlines");
    QTest::newRow("accents and emoji") << QStringLiteral("Ñandú 🇪🇸");
    // Must stay text; a detour through a number would return "7".
    QTest::newRow("number-like") << QStringLiteral("007");
}

// A value written by one store object is read back by a fresh one, as after a restart.
void TestPreferencesStore::textSurvivesRestart()
{
    QFETCH(QString, value);
    {
        PreferencesStore store(iniPath());
        // Rows reuse one key and file, and no two values are equal, so a value left by the
        // previous row cannot pass for this one.
        QVERIFY(store.setText(QStringLiteral("user_name"), value));
    }
    PreferencesStore reopened(iniPath());
    QCOMPARE(reopened.text(QStringLiteral("user_name")), std::optional<QString>(value));
}

void TestPreferencesStore::numbersAndSwitchesSurviveRestart()
{
    // This is 2^53 + 1; a conversion through double would give 9007199254740992.
    const qint64 big = Q_INT64_C(9007199254740993); // beyond a double's exact range
    {
        PreferencesStore store(iniPath());
        QVERIFY(store.setInteger(QStringLiteral("vpn_base_rx"), big));
        QVERIFY(store.setInteger(QStringLiteral("negative"), -42));
        QVERIFY(store.setBoolean(QStringLiteral("auto_connect"), true));
        QVERIFY(store.setBoolean(QStringLiteral("auto_reconnect"), false));
    }
    PreferencesStore reopened(iniPath());
    QCOMPARE(reopened.integer(QStringLiteral("vpn_base_rx")), std::optional<qint64>(big));
    QCOMPARE(reopened.integer(QStringLiteral("negative")), std::optional<qint64>(-42));
    QCOMPARE(reopened.boolean(QStringLiteral("auto_connect")), std::optional<bool>(true));
    QCOMPARE(reopened.boolean(QStringLiteral("auto_reconnect")), std::optional<bool>(false));
}

void TestPreferencesStore::removeSurvivesRestart()
{
    {
        PreferencesStore store(iniPath());
        QVERIFY(store.setText(QStringLiteral("gone"), QStringLiteral("x")));
        QVERIFY(store.remove(QStringLiteral("gone")));
        // Removing a key that does not exist counts as success, so callers need not check first.
        QVERIFY(store.remove(QStringLiteral("never_there")));
    }
    PreferencesStore reopened(iniPath());
    QVERIFY(!reopened.contains(QStringLiteral("gone")));
    QCOMPARE(reopened.text(QStringLiteral("gone")), std::nullopt);
}

void TestPreferencesStore::valuesOfAnotherKind_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<std::optional<qint64>>("integer");
    QTest::addColumn<std::optional<bool>>("boolean");
    // Any non-zero number could be taken for true, but 12 must give no boolean.
    QTest::newRow("integer") << QByteArray("v=12") << std::optional<qint64>(12)
                             << std::optional<bool>();
    QTest::newRow("word") << QByteArray("v=abc") << std::optional<qint64>()
                          << std::optional<bool>();
    // The whole text has to parse: the leading 12 is not accepted on its own.
    QTest::newRow("trailing junk")
        << QByteArray("v=12x") << std::optional<qint64>() << std::optional<bool>();
    QTest::newRow("fraction") << QByteArray("v=1.5") << std::optional<qint64>()
                              << std::optional<bool>();
    QTest::newRow("true") << QByteArray("v=true") << std::optional<qint64>()
                          << std::optional<bool>(true);
    // QSettings turns this into a list of "1" and "2", and neither element may be picked as the
    // value.
    QTest::newRow("list") << QByteArray("v=1, 2") << std::optional<qint64>()
                          << std::optional<bool>();
    QTest::newRow("absent") << QByteArray("other=1") << std::optional<qint64>()
                            << std::optional<bool>();
}

// A store edited by hand must not be misread as some other value.
void TestPreferencesStore::valuesOfAnotherKind()
{
    QFETCH(QByteArray, line);
    QFETCH(std::optional<qint64>, integer);
    QFETCH(std::optional<bool>, boolean);
    // A file of its own per row: QSettings caches a file it has read while its size and time
    // stamp look unchanged.
    const QString path =
        m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // QSettings keeps keys without a group under [General], which is why the plain key "v" finds
    // this line.
    file.write("[General]\n" + line + "\n");
    file.close();

    PreferencesStore store(path);
    QCOMPARE(store.integer(QStringLiteral("v")), integer);
    QCOMPARE(store.boolean(QStringLiteral("v")), boolean);
}

void TestPreferencesStore::failedWriteIsReported()
{
    // A folder where the file should be: nothing can be written there, even as root.
    const QString path = m_dir.filePath(QStringLiteral("blocked.ini"));
    QVERIFY(QDir().mkpath(path));
    PreferencesStore store(path);

    // Capturing starts after the store is built, so the single line counted below comes from the
    // failed write.
    StdoutCapture capture;
    QVERIFY(!store.setText(QStringLiteral("user_email"), QStringLiteral("secret-value")));
    const QByteArray printed = capture.take();
    QCOMPARE(printed.count('\n'), 1);
    QVERIFY2(printed.contains("user_email"), printed.constData());
    // The message names the key but must not reveal the user's data.
    QVERIFY(!printed.contains("secret-value"));

    // Once the obstacle is gone, writes succeed again and report so.
    QVERIFY(QDir(path).removeRecursively());
    // Uses the same store object that failed before, so an earlier error must not stick to it.
    QVERIFY(store.setText(QStringLiteral("user_name"), QStringLiteral("Jane")));
    PreferencesStore reopened(path);
    QCOMPARE(reopened.text(QStringLiteral("user_name")),
             std::optional<QString>(QStringLiteral("Jane")));
}

QTEST_GUILESS_MAIN(TestPreferencesStore)
#include "tst_preferences_store.moc"
