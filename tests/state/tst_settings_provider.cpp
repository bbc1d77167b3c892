/*
 * Runs SettingsProvider against real INI files to check its defaults, the language chosen on a
 * first start, its handling of stored values, and that changes reach the disk before they are
 * announced. A test may seed raw values first, then opens a PreferencesStore and loads a provider
 * on it, often repeating this to imitate a restart. Every test function and data row gets a new
 * directory, so nothing carries over between them. The store is declared before the provider,
 * which is therefore destroyed first.
 */
#include "providers/settings_provider.h"
#include "storage/preferences_store.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The lambda holds its own copy of the code, so the provider may call it after the argument is
// gone.
SettingsProvider::LanguageSource platform(const QString &code)
{
    return [code] { return code; };
}

} // namespace

class TestSettingsProvider final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void defaultsOnEmptyStore();
    void firstStartLanguage_data();
    void firstStartLanguage();
    void storedLanguageWins_data();
    void storedLanguageWins();
    void storedDnsOption_data();
    void storedDnsOption();
    void settersPersistAndNotifyAfterWrite();
    void forgettingAutoConnectServerRemovesBothKeys();
    void customDns_data();
    void customDns();

private:
    // Worked out on each call because m_dir is replaced before every test; a cached path would
    // point into a deleted directory.
    QString iniPath() const { return m_dir->filePath(QStringLiteral("prefs.ini")); }
    void seed(const QString &key, const QVariant &value);
    // A fresh store and provider on the same file, as after a restart.
    std::unique_ptr<SettingsProvider> restart(PreferencesStore &store,
                                              const QString &platformCode = QStringLiteral("en"));

    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function and each data row. Replacing the pointer deletes
// the previous directory with its files, which is what makes every row of firstStartLanguage a
// true first start.
void TestSettingsProvider::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Writes through QSettings directly, so a test can store what the provider's typed setters would
// not, such as 7 or a word for the DNS option. The local object saves on destruction, so the value
// is on disk on return; call this before opening the store under test.
void TestSettingsProvider::seed(const QString &key, const QVariant &value)
{
    QSettings raw(iniPath(), QSettings::IniFormat);
    raw.setValue(key, value);
}

std::unique_ptr<SettingsProvider> TestSettingsProvider::restart(PreferencesStore &store,
                                                                const QString &platformCode)
{
    auto settings = std::make_unique<SettingsProvider>(store, platform(platformCode));
    // Runs the event loop until loading has finished, so callers get a provider whose getters
    // already reflect the file.
    QCoro::waitFor(settings->init());
    return settings;
}

void TestSettingsProvider::defaultsOnEmptyStore()
{
    PreferencesStore store(iniPath());
    SettingsProvider settings(store, platform(QStringLiteral("de")));
    // Until init has run, the getters answer with built-in values, and loaded() tells the two
    // states apart.
    QVERIFY(!settings.loaded());
    QCOMPARE(settings.language(), QStringLiteral("en"));

    // Attached before init so that it sees the load, which must announce all settings with one
    // signal rather than one for each.
    QSignalSpy changed(&settings, &SettingsProvider::changed);
    QCoro::waitFor(settings.init());
    QCOMPARE(changed.count(), 1);
    QVERIFY(settings.loaded());
    QCOMPARE(settings.dnsOption(), DnsOption::google);
    QCOMPARE(settings.effectiveDns(), QStringLiteral("8.8.8.8"));
    QCOMPARE(settings.customDns(), QString());
    QCOMPARE(settings.autoConnect(), false);
    QCOMPARE(settings.autoReconnect(), true);
    // No chosen server is std::nullopt, not 0 or an empty name, so it cannot be confused with a
    // real entry.
    QCOMPARE(settings.autoConnectServerId(), std::nullopt);
    QCOMPARE(settings.autoConnectServerName(), std::nullopt);
    // What QML sees for "none".
    QVERIFY(!settings.property("autoConnectServerId").isValid());
    QVERIFY(!settings.property("autoConnectServerName").isValid());
}

void TestSettingsProvider::firstStartLanguage_data()
{
    QTest::addColumn<QString>("platformCode");
    QTest::addColumn<QString>("expected");
    QTest::newRow("es") << QStringLiteral("es") << QStringLiteral("es");
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("en");
    QTest::newRow("fr") << QStringLiteral("fr") << QStringLiteral("en");
    // The match is case-sensitive: "ES" is not taken for "es" and falls back to "en", as an
    // unsupported code does.
    QTest::newRow("ES") << QStringLiteral("ES") << QStringLiteral("en");
    QTest::newRow("empty") << QString() << QStringLiteral("en");
}

// The first start decides the language from the platform and writes it down at once.
void TestSettingsProvider::firstStartLanguage()
{
    QFETCH(QString, platformCode);
    QFETCH(QString, expected);
    {
        PreferencesStore store(iniPath());
        auto settings = restart(store, platformCode);
        QCOMPARE(settings->language(), expected);
    }
    // Reads the key from the store itself. A second provider could choose the same language from
    // the platform again and hide a missing write.
    PreferencesStore reopened(iniPath());
    QCOMPARE(reopened.text(QStringLiteral("language")), std::optional<QString>(expected));
}

// In each row the platform asks for the other supported language, so a provider that ignored the
// stored value would fail.
void TestSettingsProvider::storedLanguageWins_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("platformCode");
    QTest::newRow("en on a Spanish system") << QStringLiteral("en") << QStringLiteral("es");
    QTest::newRow("es on an English system") << QStringLiteral("es") << QStringLiteral("en");
}

void TestSettingsProvider::storedLanguageWins()
{
    QFETCH(QString, stored);
    QFETCH(QString, platformCode);
    seed(QStringLiteral("language"), stored);
    PreferencesStore store(iniPath());
    QCOMPARE(restart(store, platformCode)->language(), stored);
}

void TestSettingsProvider::storedDnsOption_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<DnsOption>("option");
    QTest::addColumn<QString>("dns");
    QTest::newRow("0") << QVariant(0) << DnsOption::cloudflare << QStringLiteral("1.1.1.1");
    QTest::newRow("1") << QVariant(1) << DnsOption::google << QStringLiteral("8.8.8.8");
    QTest::newRow("2") << QVariant(2) << DnsOption::adguard << QStringLiteral("94.140.14.14");
    QTest::newRow("3") << QVariant(3) << DnsOption::custom << QStringLiteral("9.9.9.9");
    // Numbers outside 0 to 3 fall back to google and are not clamped: 7 does not become custom
    // (3), nor does -1 become cloudflare (0).
    QTest::newRow("7") << QVariant(7) << DnsOption::google << QStringLiteral("8.8.8.8");
    QTest::newRow("-1") << QVariant(-1) << DnsOption::google << QStringLiteral("8.8.8.8");
    // The option is stored as a number, so even the name of a valid option is unreadable and gives
    // the default.
    QTest::newRow("text") << QVariant(QStringLiteral("cloudflare")) << DnsOption::google
                          << QStringLiteral("8.8.8.8");
}

// Out-of-range or unreadable values (a store edited by hand) must still let the app start.
void TestSettingsProvider::storedDnsOption()
{
    QFETCH(QVariant, stored);
    QFETCH(DnsOption, option);
    QFETCH(QString, dns);
    seed(QStringLiteral("dns_option"), stored);
    // Present in every row, which also shows that the custom address has no effect unless the
    // option is custom.
    seed(QStringLiteral("dns_custom"), QStringLiteral("9.9.9.9"));
    PreferencesStore store(iniPath());
    auto settings = restart(store);
    QVERIFY(settings->loaded());
    QCOMPARE(settings->dnsOption(), option);
    QCOMPARE(settings->effectiveDns(), dns);
}

// Every setter's value is on disk by the time listeners hear of it, and a restart restores it.
void TestSettingsProvider::settersPersistAndNotifyAfterWrite()
{
    PreferencesStore store(iniPath());
    auto settings = restart(store);

    QStringList seenOnDisk;
    // Connected after restart has loaded the provider, so the signal from loading is not recorded
    // and each entry belongs to a setter. The slot runs directly within the emission, which makes
    // each entry a picture of the file at that moment.
    connect(settings.get(), &SettingsProvider::changed, this, [&] {
        // A separate store looks at the file, not at the values the provider holds in memory.
        PreferencesStore disk(iniPath());
        // Absent keys show as -9 or "-", which no setter here writes, and absent switches as their
        // defaults. After setDns(adguard) the entry is "2|-|0|1|-9|-|en": option 2 is stored, the
        // address and server are absent, and "en" was saved by the first start.
        seenOnDisk
            << QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                   .arg(disk.integer(QStringLiteral("dns_option")).value_or(-9))
                   .arg(disk.text(QStringLiteral("dns_custom")).value_or(u"-"_qs))
                   .arg(disk.boolean(QStringLiteral("auto_connect")).value_or(false))
                   .arg(disk.boolean(QStringLiteral("auto_reconnect")).value_or(true))
                   .arg(disk.integer(QStringLiteral("auto_connect_server_id")).value_or(-9))
                   .arg(disk.text(QStringLiteral("auto_connect_server_name")).value_or(u"-"_qs))
                   .arg(disk.text(QStringLiteral("language")).value_or(u"-"_qs));
    });

    QCoro::waitFor(settings->setDns(DnsOption::adguard));
    QCoro::waitFor(settings->setCustomDns(QStringLiteral("10.0.0.53")));
    QCoro::waitFor(settings->setAutoConnect(true));
    QCoro::waitFor(settings->setAutoReconnect(false));
    // Two keys change here but one entry is expected, so both must be written before the single
    // signal. The comma in the name also checks that it is not split into a list.
    QCoro::waitFor(settings->setAutoConnectServer(17, QStringLiteral("Madrid, Spain")));
    QCoro::waitFor(settings->setLanguage(QStringLiteral("es")));

    QCOMPARE(seenOnDisk, (QStringList{
                             u"2|-|0|1|-9|-|en"_qs,
                             u"2|10.0.0.53|0|1|-9|-|en"_qs,
                             u"2|10.0.0.53|1|1|-9|-|en"_qs,
                             u"2|10.0.0.53|1|0|-9|-|en"_qs,
                             u"2|10.0.0.53|1|0|17|Madrid, Spain|en"_qs,
                             u"2|10.0.0.53|1|0|17|Madrid, Spain|es"_qs,
                         }));

    PreferencesStore reopened(iniPath());
    // On its own "fr" would lead to "en", so the "es" expected below can come only from the file.
    auto restored = restart(reopened, QStringLiteral("fr"));
    QCOMPARE(restored->dnsOption(), DnsOption::adguard);
    QCOMPARE(restored->customDns(), QStringLiteral("10.0.0.53"));
    QCOMPARE(restored->autoConnect(), true);
    QCOMPARE(restored->autoReconnect(), false);
    QCOMPARE(restored->autoConnectServerId(), std::optional<qint64>(17));
    QCOMPARE(restored->autoConnectServerName(), std::optional<QString>(u"Madrid, Spain"_qs));
    QCOMPARE(restored->language(), QStringLiteral("es"));
    QCOMPARE(restored->property("autoConnectServerId").toLongLong(), 17);
}

void TestSettingsProvider::forgettingAutoConnectServerRemovesBothKeys()
{
    {
        PreferencesStore store(iniPath());
        auto settings = restart(store);
        QCoro::waitFor(settings->setAutoConnectServer(5, QStringLiteral("Lisbon")));
        // Passing std::nullopt for both parts is how the choice is cleared.
        QCoro::waitFor(settings->setAutoConnectServer(std::nullopt, std::nullopt));
        QCOMPARE(settings->autoConnectServerId(), std::nullopt);
        QCOMPARE(settings->autoConnectServerName(), std::nullopt);
    }
    PreferencesStore reopened(iniPath());
    // Checks that the keys themselves are gone; a stored 0 or empty name would be restored as a
    // server on the next start.
    QVERIFY(!reopened.contains(QStringLiteral("auto_connect_server_id")));
    QVERIFY(!reopened.contains(QStringLiteral("auto_connect_server_name")));
    auto restored = restart(reopened);
    QCOMPARE(restored->autoConnectServerId(), std::nullopt);
    QCOMPARE(restored->autoConnectServerName(), std::nullopt);
}

void TestSettingsProvider::customDns_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << QString();
    QTest::newRow("address") << QStringLiteral("9.9.9.9");
}

// An empty custom address gives an empty effective DNS: the tunnel then keeps the server's.
void TestSettingsProvider::customDns()
{
    QFETCH(QString, address);
    PreferencesStore store(iniPath());
    auto settings = restart(store);
    QCoro::waitFor(settings->setCustomDns(address));
    QCOMPARE(settings->effectiveDns(), QStringLiteral("8.8.8.8"));
    QCoro::waitFor(settings->setDns(DnsOption::custom));
    // Once custom is selected the address is used as it stands, and an empty one does not fall
    // back to 8.8.8.8.
    QCOMPARE(settings->effectiveDns(), address);
}

// Provides a QCoreApplication without a GUI, so the tests need no display yet have the event loop
// that QCoro::waitFor runs on.
QTEST_GUILESS_MAIN(TestSettingsProvider)
#include "tst_settings_provider.moc"
