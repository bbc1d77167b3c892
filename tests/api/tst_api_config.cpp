/*
 * Checks which API addresses ApiConfig accepts, which site addresses it derives from them, and how
 * environment variables feed it. The first two tests are table-driven and build ApiConfig directly
 * from a URL. The last two go through ApiConfig::fromEnvironment() and set VELMORA_API_BASE and
 * VELMORA_CA_FILE with ScopedEnv, one block per case, so the settings of one case are undone
 * before the next begins. A refused address or certificate file shows itself as an AppException.
 */
#include "core/app_exception.h"
#include "services/api_config.h"
#include "support/test_certificates.h"

#include <QTemporaryFile>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv final {
public:
    // A null value removes the variable, while an empty but non-null one sets it to an empty
    // string. The old state is read in the initialisers, before the body changes it.
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        // Without m_had, a variable that was unset before would come back as set to an empty
        // string.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // The pointer is kept, not the text, so the name must outlive this object; the tests pass
    // string literals.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// Returns the message of the AppException, or nullopt if the address was accepted. Other exception
// types pass through and fail the test.
std::optional<QString> configFailure(const QUrl &base)
{
    // The cast also makes the statement an expression: a bare ApiConfig(base); would declare a new
    // variable called base and test nothing.
    try {
        (void)ApiConfig(base);
    } catch (const AppException &e) {
        return e.message();
    }
    return std::nullopt;
}

} // namespace

class ApiConfigTest final : public QObject {
    Q_OBJECT

private slots:
    void onlyHttpsAccepted_data();
    void onlyHttpsAccepted();
    void siteAddressesFollowTheApiHost_data();
    void siteAddressesFollowTheApiHost();
    void environmentOverridesBuildSetting();
    void caFileMustHoldCertificates();
};

void ApiConfigTest::onlyHttpsAccepted_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("https") << u"https://api.example.net/vpn-api/api"_s << true;
    // QUrl lower-cases the scheme while parsing, so this row reaches ApiConfig as https.
    QTest::newRow("HTTPS upper case") << u"HTTPS://api.example.net/vpn-api/api"_s << true;
    QTest::newRow("http") << u"http://127.0.0.1/vpn-api/api"_s << false;
    QTest::newRow("ftp") << u"ftp://api.example.net/vpn-api/api"_s << false;
    QTest::newRow("relative") << u"vpn-api/api"_s << false;
    // The scheme alone is not enough: this URL parses as https with an empty host.
    QTest::newRow("no host") << u"https:///vpn-api/api"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void ApiConfigTest::onlyHttpsAccepted()
{
    QFETCH(QString, base);
    QFETCH(bool, accepted);

    const auto failure = configFailure(QUrl(base));
    QCOMPARE(!failure.has_value(), accepted);
    // A refusal has to mention https, so that its reader learns what kind of address is expected.
    if (failure)
        QVERIFY2(failure->contains(u"https"_s), qPrintable(*failure));
}

void ApiConfigTest::siteAddressesFollowTheApiHost_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("apiBase");
    QTest::addColumn<QString>("website");
    QTest::addColumn<QString>("subscribe");

    // The trailing slash of the base is dropped, and both site addresses start at the root of the
    // host, not below /vpn-api/api.
    QTest::newRow("default port") << u"https://vpn.example.net/vpn-api/api/"_s
                                  << u"https://vpn.example.net/vpn-api/api"_s
                                  << u"https://vpn.example.net/"_s
                                  << u"https://vpn.example.net/subscribe.html"_s;
    // A port given explicitly must survive in the three addresses.
    QTest::newRow("own port") << u"https://127.0.0.1:8443/vpn-api/api"_s
                              << u"https://127.0.0.1:8443/vpn-api/api"_s
                              << u"https://127.0.0.1:8443/"_s
                              << u"https://127.0.0.1:8443/subscribe.html"_s;
}

void ApiConfigTest::siteAddressesFollowTheApiHost()
{
    QFETCH(QString, base);
    QFETCH(QString, apiBase);
    QFETCH(QString, website);
    QFETCH(QString, subscribe);

    // Braces are needed: with parentheses, config(QUrl(base)) would declare a function.
    const ApiConfig config{QUrl(base)};
    QCOMPARE(config.base.toString(), apiBase);
    QCOMPARE(config.websiteUrl().toString(), website);
    QCOMPARE(config.subscribeUrl().toString(), subscribe);
}

void ApiConfigTest::environmentOverridesBuildSetting()
{
    {
        // Null values unset both variables, so the built-in address applies. The checks cover its
        // scheme and path and leave the host open.
        ScopedEnv base("VELMORA_API_BASE", QByteArray());
        ScopedEnv ca("VELMORA_CA_FILE", QByteArray());
        const ApiConfig config = ApiConfig::fromEnvironment();
        QCOMPARE(config.base.scheme(), u"https"_s);
        QVERIFY(config.base.path().endsWith(u"/vpn-api/api"_s));
        QVERIFY(config.extraCaCertificates.isEmpty());
    }
    {
        const TestCertificates &certificates = TestCertificates::instance();
        ScopedEnv base("VELMORA_API_BASE", "https://127.0.0.1:9443/vpn-api/api");
        ScopedEnv ca("VELMORA_CA_FILE", certificates.caPemPath.toLocal8Bit());
        const ApiConfig config = ApiConfig::fromEnvironment();
        QCOMPARE(config.base, QUrl(u"https://127.0.0.1:9443/vpn-api/api"_s));
        QCOMPARE(config.extraCaCertificates, QList<QSslCertificate>{certificates.ca});
    }
    {
        // The https rule holds for an address taken from the environment too.
        ScopedEnv base("VELMORA_API_BASE", "http://127.0.0.1:9080/vpn-api/api");
        QVERIFY_THROWS_EXCEPTION(AppException, ApiConfig::fromEnvironment());
    }
}

void ApiConfigTest::caFileMustHoldCertificates()
{
    // A valid address stays set for both blocks, so the exceptions below come from the certificate
    // file.
    ScopedEnv base("VELMORA_API_BASE", "https://127.0.0.1:9443/vpn-api/api");
    {
        ScopedEnv ca("VELMORA_CA_FILE", "/nonexistent/velmora-ca.pem");
        QVERIFY_THROWS_EXCEPTION(AppException, ApiConfig::fromEnvironment());
    }
    {
        QTemporaryFile notPem;
        QVERIFY(notPem.open());
        notPem.write("not a certificate\n");
        // Closing flushes the text to disk; the file itself remains until notPem is destroyed at
        // the end of the block.
        notPem.close();
        ScopedEnv ca("VELMORA_CA_FILE", notPem.fileName().toLocal8Bit());
        QVERIFY_THROWS_EXCEPTION(AppException, ApiConfig::fromEnvironment());
    }
}

// The moc output is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(ApiConfigTest)
#include "tst_api_config.moc"
