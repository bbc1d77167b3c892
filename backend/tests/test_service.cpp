// The service end to end: the executable runs as a child process on loopback HTTPS and
// these tests speak to it like the client does, then look at what it stored.

#include "service_fixture.h"
#include "support/test_requirements.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <sodium.h>

namespace {

// Put in front of the path by get() and post(). badRequests() spells its paths in full instead,
// because one of its rows asks for a page outside this prefix.
const QByteArray kApi = "/vpn-api/api";

// "Key = Value" lines of one section of a WireGuard configuration, in order.
QList<QPair<QString, QString>> section(const QString &config, const QString &name)
{
    // Entries keep their order and repeated keys are kept. A section that occurs twice is merged
    // into one list, so a second [Peer] block would make the list comparison in
    // serverConfiguration() fail.
    QList<QPair<QString, QString>> entries;
    bool inside = false;
    for (const QString &raw : config.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Header names must match exactly, case included. Any other header ends the section
            // being read.
            inside = line == QLatin1Char('[') + name + QLatin1Char(']');
            continue;
        }
        // Split at the first '=' only, because base64 keys may end in '=' padding: "PublicKey =
        // abc=" gives the value "abc=". A line without '=' or with nothing before it is dropped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inside && eq > 0)
            entries.append({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
    return entries;
}

QString valueOf(const QList<QPair<QString, QString>> &entries, const QString &key)
{
    // The first match wins. A missing key gives a null string, which QString compares equal to an
    // empty one, so callers cannot tell an absent line from an empty value.
    for (const auto &[k, v] : entries) {
        if (k == key)
            return v;
    }
    return {};
}

QByteArray publicKeyOf(const QString &privateKeyBase64)
{
    // Derives the public half from the private key in a configuration, so a test can predict which
    // key the service stored and passed to wg.
    const QByteArray secret = QByteArray::fromBase64(privateKeyBase64.toLatin1());
    // crypto_scalarmult_base() reads exactly 32 bytes, and fromBase64() by default skips
    // characters it does not know instead of failing. The length check is therefore what keeps a
    // bad string from being read past its end.
    if (secret.size() != crypto_scalarmult_BYTES)
        return {};
    unsigned char pub[crypto_scalarmult_BYTES];
    crypto_scalarmult_base(pub, reinterpret_cast<const unsigned char *>(secret.constData()));
    return QByteArray(reinterpret_cast<const char *>(pub), sizeof pub).toBase64();
}

} // namespace

// One service process and one database serve the whole run. Qt Test calls the slots in the order
// they are declared, so accounts, peers and the wg log pile up from test to test. Tests therefore
// use fresh addresses and compare against counts taken beforehand. Some also need a server to be
// untouched: serverConfigurationVariants() expects the .2 address on servers 3 and 5, so an
// earlier test that fetches either configuration would break it.
class ServiceTest final : public QObject {
    Q_OBJECT

private:
    ServiceFixture m_service;
    bool m_started = false; // cleanupTestCase() also runs after initTestCase() skipped

    ServiceFixture::Reply get(const QString &path, const QByteArray &token = {})
    {
        // The path may carry a query, as in "/servers.php?id=1". Leaving out the token is how a
        // test makes a request that is not signed in.
        return m_service.call("GET", QString::fromLatin1(kApi) + path, {}, token);
    }
    ServiceFixture::Reply post(const QString &path, const QByteArray &body,
                               const QByteArray &token = {})
    {
        return m_service.call("POST", QString::fromLatin1(kApi) + path, body, token);
    }
    static void verifyFailure(const ServiceFixture::Reply &reply, int status)
    {
        // A failing QCOMPARE or QVERIFY returns from the function it stands in, which here is only
        // this helper. The test is marked as failed, but by default its caller runs on, so code
        // after a call must cope with a reply that was not as expected.
        QCOMPARE(reply.status, status);
        QVERIFY2(reply.isJsonObject, reply.body.constData());
        QCOMPARE(reply.json.value(QStringLiteral("success")), QJsonValue(false));
        QVERIFY2(!reply.json.value(QStringLiteral("message")).toString().isEmpty(),
                 reply.body.constData());
        // Only the beginning is compared, so a charset parameter may follow the media type.
        QVERIFY(reply.contentType.startsWith("application/json"));
    }
    static QJsonObject verifySuccess(const ServiceFixture::Reply &reply)
    {
        // The check macros expand to a bare return, which does not compile in a function that
        // returns a value. The void lambda gives them something to return from. After a failed
        // check the code below still runs and hands back whatever "data" holds.
        [&] {
            QCOMPARE(reply.status, 200);
            QVERIFY2(reply.isJsonObject, reply.body.constData());
            QCOMPARE(reply.json.value(QStringLiteral("success")), QJsonValue(true));
        }();
        // A "data" that is missing or is not an object becomes an empty object and is not a
        // failure in itself. Callers that need fields must check them, and serverList() cannot use
        // this helper because its data is an array.
        return reply.json.value(QStringLiteral("data")).toObject();
    }
    qint64 usedBytes(const QByteArray &token)
    {
        // The -1 keeps a missing figure apart from a real 0. The status is not checked here, so a
        // refused request also shows up as -1 in the caller's comparison.
        return get(QStringLiteral("/user_status.php"), token)
            .json.value(QStringLiteral("data"))
            .toObject()
            .value(QStringLiteral("data_used_bytes"))
            .toInteger(-1);
    }
    qint64 countRows(const QString &table)
    {
        // A table name cannot be bound as a parameter, so it is joined into the statement; callers
        // pass literals only. A count is never negative, so -1 marks a query that gave no row.
        QSqlQuery query(m_service.database());
        query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table);
        return query.next() ? query.value(0).toLongLong() : -1;
    }
    // The peer key stored for an account on a server; empty when none is live.
    QString storedPeerKey(qint64 userId, qint64 serverId)
    {
        QSqlQuery query(m_service.database());
        query.prepare(QStringLiteral("SELECT public_key FROM peers WHERE user_id = ? AND "
                                     "server_id = ?"));
        // Values are bound by position: the account first, then the server, as in the WHERE
        // clause.
        query.addBindValue(userId);
        query.addBindValue(serverId);
        query.exec();
        return query.next() ? query.value(0).toString() : QString();
    }

private slots:
    void initTestCase()
    {
        // sodium_init() returns 0 the first time, 1 if the library was already set up and -1 on
        // failure, so 1 must pass as well. publicKeyOf() relies on this having run.
        QVERIFY(sodium_init() >= 0);
        QString error;
        bool skip = false;
        // start() fills in skip to tell a run that should be skipped from one that should fail.
        // Either way Qt Test runs none of the test functions after this one and goes straight to
        // cleanupTestCase().
        if (!m_service.start(&error, &skip)) {
            if (skip)
                VELMORA_SKIP(error.toUtf8());
            QFAIL(qPrintable(error));
        }
        // Set last, so that each earlier way out of this function leaves it false.
        m_started = true;
    }

    void cleanupTestCase()
    {
        // Stop comes before the checks, since the exit code read below is that of the finished
        // process. It also runs when the start failed.
        m_service.stop();
        if (!m_started)
            return;
        // Shuts down cleanly; under the sanitizers this also covers leaks in the service.
        QVERIFY2(m_service.serviceExitCode() == 0,
                 m_service.serviceOutput().right(4000).constData());
    }

    void registerAndSignIn()
    {
        // The reply is compared with this address exactly, case included, although sign-in below
        // ignores case: the service keeps the spelling it was given.
        const QString email = uniqueEmail(QStringLiteral("Mixed.Case"));
        const auto registered =
            post(QStringLiteral("/auth/register.php"),
                 compact({{"email", email}, {"password", "correct horse"}, {"name", "Ana Ruiz"}}));
        const QJsonObject data = verifySuccess(registered);
        const QString token = data.value(QStringLiteral("token")).toString();
        // 64 lower-case hex digits stand for 32 bytes. tokensThatAreNotSessions() relies on the
        // lower case to turn a real token into one that was never issued.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(token).hasMatch(),
                 qPrintable(token));
        const QJsonObject user = data.value(QStringLiteral("user")).toObject();
        // toInteger() gives 0 for a missing value, so this also catches a reply without an id.
        QVERIFY(user.value(QStringLiteral("id")).toInteger() > 0);
        QCOMPARE(user.value(QStringLiteral("email")).toString(), email);
        QCOMPARE(user.value(QStringLiteral("name")).toString(), QStringLiteral("Ana Ruiz"));
        QCOMPARE(user.value(QStringLiteral("is_premium")), QJsonValue(false));
        QCOMPARE(user.value(QStringLiteral("data_used_bytes")).toInteger(-1), 0);
        // 1073741824 is 1024 * 1024 * 1024, so a new account starts with a limit of 1 GiB.
        QCOMPARE(user.value(QStringLiteral("data_limit_bytes")).toInteger(), 1073741824);

        // The address matches whatever its case and surrounding blanks.
        const auto login = post(QStringLiteral("/auth/login.php"),
                                compact({{"email", QStringLiteral("  ") + email.toUpper()},
                                         {"password", "correct horse"}}));
        const QJsonObject loginData = verifySuccess(login);
        // Whole objects are compared, here and for the status below. Registration, sign-in and
        // user_status.php must therefore describe an account with the same set of fields; adding
        // one to a single endpoint fails this test.
        QCOMPARE(loginData.value(QStringLiteral("user")).toObject(), user);
        const QString second = loginData.value(QStringLiteral("token")).toString();
        // Signing in again makes a further token and does not repeat the first.
        QVERIFY(second.size() == 64 && second != token);

        const QJsonObject status =
            verifySuccess(get(QStringLiteral("/user_status.php"), second.toLatin1()));
        QCOMPARE(status, user);
    }

    void registrationRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // This function runs once, before the first row, so the taken address is already stored
        // when registrationRefused() counts the rows of the tables.
        const QString taken = uniqueEmail(QStringLiteral("taken"));
        QVERIFY(!m_service.registerAccount(taken, QStringLiteral("first password")).isEmpty());

        // Sent in capitals to show that two spellings of one address count as the same account. A
        // conflict answers 409, whereas the malformed requests below answer 400.
        QTest::newRow("address taken, other case")
            << compact({{"email", taken.toUpper()}, {"password", "other password"}, {"name", "B"}})
            << 409 << "already exists";
        // One short of the minimum of 8. The rows below use "12345678", exactly 8 characters, so
        // that they are refused for their own fault and not for the password.
        QTest::newRow("password of 7 characters")
            << compact({{"email", uniqueEmail("p7")}, {"password", "1234567"}, {"name", "B"}})
            << 400 << "at least 8";
        QTest::newRow("no name") << compact(
                                        {{"email", uniqueEmail("nn")}, {"password", "12345678"}})
                                 << 400 << "name";
        QTest::newRow("blank name")
            << compact({{"email", uniqueEmail("bn")}, {"password", "12345678"}, {"name", "   "}})
            << 400 << "name";
        QTest::newRow("address without @")
            << compact({{"email", "nobody.example.com"}, {"password", "12345678"}, {"name", "B"}})
            << 400 << "valid email";
        QTest::newRow("address is a number")
            << compact({{"email", 42}, {"password", "12345678"}, {"name", "B"}}) << 400
            << "must be a string";
        // A default QJsonValue is null, so the key is present but holds no string.
        QTest::newRow("password is null")
            << compact({{"email", uniqueEmail("pn")}, {"password", QJsonValue()}, {"name", "B"}})
            << 400 << "password";
        QTest::newRow("body is an array") << QByteArray("[1, 2]") << 400 << "JSON object";
        // The text breaks off after the colon. It has to be written by hand, because compact() is
        // given an object and could not express it.
        QTest::newRow("malformed JSON") << QByteArray("{\"email\": ") << 400 << "not valid JSON";
    }

    void registrationRefused()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, message);
        // Counted before the request. A registration that succeeds adds an account and opens a
        // session, so both tables must come out unchanged from one that is refused.
        const qint64 accountsBefore = countRows(QStringLiteral("users"));
        const qint64 sessionsBefore = countRows(QStringLiteral("sessions"));
        const auto reply = post(QStringLiteral("/auth/register.php"), body);
        verifyFailure(reply, status);
        // Only a fragment has to occur, in either case, so the rest of the wording can change
        // without touching the rows.
        QVERIFY2(reply.json.value(QStringLiteral("message"))
                     .toString()
                     .contains(message, Qt::CaseInsensitive),
                 reply.body.constData());
        QCOMPARE(countRows(QStringLiteral("users")), accountsBefore);
        QCOMPARE(countRows(QStringLiteral("sessions")), sessionsBefore);
    }

    void signInRefusedAlikeForWrongPasswordAndUnknownAddress()
    {
        const QString email = uniqueEmail(QStringLiteral("signin"));
        QVERIFY(!m_service.registerAccount(email, QStringLiteral("right password")).isEmpty());
        const auto wrong = post(QStringLiteral("/auth/login.php"),
                                compact({{"email", email}, {"password", "wrong password"}}));
        // This password is the right one for the other account, so only the address is at fault.
        const auto unknown =
            post(QStringLiteral("/auth/login.php"),
                 compact({{"email", uniqueEmail("ghost")}, {"password", "right password"}}));
        // Only the first reply is checked in full. The second must equal it in status and in every
        // byte of the body, which keeps a caller from finding out whether an address has an
        // account.
        verifyFailure(wrong, 401);
        QCOMPARE(unknown.status, wrong.status);
        QCOMPARE(unknown.body, wrong.body);
    }

    void serverList()
    {
        const QByteArray token = m_service.registerAccount(uniqueEmail(QStringLiteral("list")),
                                                           QStringLiteral("list password"));
        const auto reply = get(QStringLiteral("/servers.php"), token);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json.value(QStringLiteral("success")), QJsonValue(true));
        // Here "data" is an array, so the reply is checked by hand and not through
        // verifySuccess().
        const QJsonArray servers = reply.json.value(QStringLiteral("data")).toArray();
        // Must come before the indexing below, which needs all five entries to be there.
        QCOMPARE(servers.size(), 5);

        const QJsonObject first = servers[0].toObject();
        // The comparison is of the whole object, so an extra field fails it as surely as a missing
        // one. Internal settings such as the interface name or the namespace therefore cannot slip
        // into the list.
        const QJsonObject expected{{"id", 1},
                                   {"name", "Madrid 1"},
                                   {"country", "Spain"},
                                   {"country_code", "ES"},
                                   {"city", "Madrid"},
                                   {"ip_address", "192.0.2.10"},
                                   {"port", 51820},
                                   {"protocol", "udp"},
                                   {"ping", 21},
                                   {"load", 35},
                                   {"is_premium", false},
                                   // two of the four peers shook hands in the last three minutes
                                   {"connected_users", 2}};
        QCOMPARE(first, expected);

        QList<qint64> ids;
        for (const auto &value : servers)
            ids << value.toObject().value(QStringLiteral("id")).toInteger();
        // Checks the order as well as the set: the list comes sorted by id.
        QCOMPARE(ids, (QList<qint64>{1, 2, 3, 4, 5}));
        // A free account still sees the premium server in the list. Only its configuration is
        // refused, as serverRefused() checks.
        QCOMPARE(servers[1].toObject().value(QStringLiteral("is_premium")), QJsonValue(true));
        // Not provisioned: wg is not asked, the file's figure is reported. Unreadable
        // interface: nobody connected.
        QCOMPARE(servers[2].toObject().value(QStringLiteral("connected_users")).toInteger(-1), 85);
        QCOMPARE(servers[3].toObject().value(QStringLiteral("connected_users")).toInteger(-1), 0);
        // Read inside its namespace.
        QCOMPARE(servers[4].toObject().value(QStringLiteral("connected_users")).toInteger(-1), 2);
        // contains() on the list matches a whole logged command. Within a namespace the command
        // names wg by its full path, hence wgPath(), while the direct calls checked in other tests
        // appear as plain "wg".
        QVERIFY(m_service.wgLog().contains(
            QStringLiteral("ip netns exec ns-test %1 show wg-test5 latest-handshakes")
                .arg(m_service.wgPath())));
        // The log is joined into one text to search for part of a command, since contains() on the
        // list would only find a complete entry. It covers the whole run so far, so no earlier
        // test may cause a wg call for server 3.
        QVERIFY(!m_service.wgLog().join(QLatin1Char('\n')).contains(QLatin1String("wg-test3")));
    }

    void serverConfiguration()
    {
        qint64 userId = 0;
        const QByteArray token = m_service.registerAccount(
            uniqueEmail(QStringLiteral("conf")), QStringLiteral("conf password"), &userId);
        const QJsonObject data = verifySuccess(get(QStringLiteral("/servers.php?id=1"), token));
        QCOMPARE(data.value(QStringLiteral("id")).toInteger(), 1);
        QCOMPARE(data.value(QStringLiteral("name")).toString(), QStringLiteral("Madrid 1"));
        QCOMPARE(data.value(QStringLiteral("port")).toInteger(), 51820);
        QCOMPARE(data.value(QStringLiteral("ping")).toInteger(), 21);
        const QString config = data.value(QStringLiteral("wg_config")).toString();

        const auto interface = section(config, QStringLiteral("Interface"));
        const auto peer = section(config, QStringLiteral("Peer"));
        // Guards the three index accesses below, and rules out any further line in the section.
        QCOMPARE(interface.size(), 3);
        QCOMPARE(interface[0].first, QStringLiteral("PrivateKey"));
        QCOMPARE(interface[1].first, QStringLiteral("Address"));
        QCOMPARE(interface[2], (QPair<QString, QString>("DNS", "10.77.1.1")));
        // Comparing lists fixes the order and the number of lines too. The endpoint joins the
        // address and port that the server list shows, and AllowedIPs is the tunnel's own /24, not
        // all traffic.
        const QList<QPair<QString, QString>> expectedPeer{
            {"PublicKey", m_service.serverPublicKey()},
            {"Endpoint", "192.0.2.10:51820"},
            {"AllowedIPs", "10.77.1.0/24"},
            {"PersistentKeepalive", "25"}};
        QCOMPARE(peer, expectedPeer);

        // A clamped Curve25519 private key, whose public half went to the interface.
        const QString privateKey = valueOf(interface, QStringLiteral("PrivateKey"));
        const QByteArray secret = QByteArray::fromBase64(privateKey.toLatin1());
        // Checked before bytes 0 and 31 are read.
        QCOMPARE(secret.size(), 32);
        // The lowest three bits must be clear, which makes the scalar a multiple of 8.
        QCOMPARE(quint8(secret[0]) & 7, 0);
        // The mask keeps the top two bits: the highest must be clear and the next one set. A last
        // byte of 0x5A gives 0x40 and passes; 0xDA gives 0xC0 and fails.
        QCOMPARE(quint8(secret[31]) & 0xC0, 0x40);
        const QByteArray publicKey = publicKeyOf(privateKey);
        const QString address = valueOf(interface, QStringLiteral("Address"));
        // The last number may be 2 to 254. That leaves out .0 as the network, .1, which the DNS
        // line above names as the tunnel's own end, and .255 as broadcast. A range is accepted so
        // that the test does not depend on how many accounts already hold an address here.
        QVERIFY2(
            QRegularExpression(
                QStringLiteral("^10\\.77\\.1\\.([2-9]|[1-9]\\d|1\\d\\d|2[0-4]\\d|25[0-4])/32$"))
                .match(address)
                .hasMatch(),
            qPrintable(address));
        // The entry must match in full, so the peer is allowed exactly the one /32 address that
        // its configuration names.
        QVERIFY(m_service.wgLog().contains(QStringLiteral("wg set wg-test1 peer %1 allowed-ips %2")
                                               .arg(QString::fromLatin1(publicKey), address)));
        QCOMPARE(storedPeerKey(userId, 1), QString::fromLatin1(publicKey));

        // Nothing stored anywhere holds the private key.
        QSqlQuery all(m_service.database());
        QVERIFY(all.exec(QStringLiteral("SELECT * FROM peers")));
        while (all.next()) {
            // Walks the columns by number, so a column added to the table later is searched as
            // well.
            for (int i = 0; i < all.record().count(); ++i)
                QVERIFY(!all.value(i).toString().contains(privateKey));
        }

        // Fetching again keeps the address, issues a new key and retires the old one.
        const QString again = verifySuccess(get(QStringLiteral("/servers.php?id=1"), token))
                                  .value(QStringLiteral("wg_config"))
                                  .toString();
        const auto againInterface = section(again, QStringLiteral("Interface"));
        QCOMPARE(valueOf(againInterface, QStringLiteral("Address")), address);
        QVERIFY(valueOf(againInterface, QStringLiteral("PrivateKey")) != privateKey);
        // The removal names the first public key. Without it the old configuration would go on
        // working beside the new one.
        QVERIFY(m_service.wgLog().contains(
            QStringLiteral("wg set wg-test1 peer %1 remove").arg(QString::fromLatin1(publicKey))));

        // Another account gets another address.
        const QByteArray other = m_service.registerAccount(uniqueEmail(QStringLiteral("conf2")),
                                                           QStringLiteral("conf password"));
        const QString otherConfig = verifySuccess(get(QStringLiteral("/servers.php?id=1"), other))
                                        .value(QStringLiteral("wg_config"))
                                        .toString();
        QVERIFY(valueOf(section(otherConfig, QStringLiteral("Interface")),
                        QStringLiteral("Address")) != address);
    }

    void serverConfigurationVariants()
    {
        // Taken before anything else here, since the later comparison of sizes only proves that wg
        // was left alone if it spans the whole exchange.
        const auto logBefore = m_service.wgLog().size();
        const QByteArray token = m_service.registerAccount(uniqueEmail(QStringLiteral("quiet")),
                                                           QStringLiteral("quiet password"));
        // No DNS line, wider AllowedIPs, and wg left alone.
        const QString config = verifySuccess(get(QStringLiteral("/servers.php?id=3"), token))
                                   .value(QStringLiteral("wg_config"))
                                   .toString();
        const auto interface = section(config, QStringLiteral("Interface"));
        QCOMPARE(valueOf(interface, QStringLiteral("Address")), QStringLiteral("10.77.3.2/32"));
        // Searches the whole text, so the line may not turn up in another section either.
        QVERIFY(!config.contains(QLatin1String("DNS")));
        QCOMPARE(valueOf(section(config, QStringLiteral("Peer")), QStringLiteral("AllowedIPs")),
                 QStringLiteral("10.77.3.0/30, 10.99.0.0/16"));
        // Has to stand before the request for server 5 below, which does add to the log.
        QCOMPARE(m_service.wgLog().size(), logBefore);

        // A /30 has a single client address; the next account finds no room.
        const QByteArray second = m_service.registerAccount(uniqueEmail(QStringLiteral("quiet2")),
                                                            QStringLiteral("quiet password"));
        // The first account's peer still holds .2, so this is refused as a lack of room (503) and
        // not as a fault in the request.
        verifyFailure(get(QStringLiteral("/servers.php?id=3"), second), 503);

        // A server in a network namespace is provisioned through ip netns exec.
        const QString namespaced = verifySuccess(get(QStringLiteral("/servers.php?id=5"), token))
                                       .value(QStringLiteral("wg_config"))
                                       .toString();
        // The key is new with each request, so the expected command has to be built from the
        // configuration just received.
        const QString key = QString::fromLatin1(publicKeyOf(valueOf(
            section(namespaced, QStringLiteral("Interface")), QStringLiteral("PrivateKey"))));
        // Expects the first client address, .2, which holds only while no earlier test has taken a
        // configuration from this server.
        QVERIFY(m_service.wgLog().contains(
            QStringLiteral("ip netns exec ns-test %1 set wg-test5 peer %2 allowed-ips 10.77.5.2/32")
                .arg(m_service.wgPath(), key)));
    }

    void serverRefused_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        // The text is what follows the '?' in the request.
        QTest::newRow("premium server, free account") << "id=2" << 403;
        QTest::newRow("unknown server") << "id=99" << 404;
        QTest::newRow("id not a number") << "id=abc" << 400;
        // An id that is present but blank is an error. It must not be taken for a request without
        // an id, which returns the list.
        QTest::newRow("empty id") << "id=" << 400;
        QTest::newRow("negative id") << "id=-1" << 400;
        // Server 4 exists and is free, so the request gets as far as changing the interface and
        // fails there.
        QTest::newRow("interface cannot be changed") << "id=4" << 503;
    }

    void serverRefused()
    {
        QFETCH(QString, query);
        QFETCH(int, status);
        qint64 userId = 0;
        // The function runs once for each row, so each row gets an account of its own and a stored
        // peer can only come from that row's request.
        const QByteArray token = m_service.registerAccount(
            uniqueEmail(QStringLiteral("refused")), QStringLiteral("refused password"), &userId);
        const auto reply = get(QStringLiteral("/servers.php?") + query, token);
        verifyFailure(reply, status);
        // verifyFailure() does not look at "data", so its absence is checked here.
        QVERIFY(!reply.json.contains(QStringLiteral("data")));
        // Servers 2 and 4 are the ones in the rows that really exist. Neither the refusal for a
        // free account nor the failed change of the interface may leave a peer behind in the
        // table.
        QVERIFY(storedPeerKey(userId, 2).isEmpty());
        QVERIFY(storedPeerKey(userId, 4).isEmpty());
    }

    void premiumAccountReachesPremiumServer()
    {
        const QString email = uniqueEmail(QStringLiteral("gold"));
        const QByteArray token = m_service.registerAccount(email, QStringLiteral("gold password"));
        // The same request is refused first, so the success below can only come from the change of
        // plan.
        verifyFailure(get(QStringLiteral("/servers.php?id=2"), token), 403);
        // The command changes the account while the service is running. The token issued before
        // stays in use, so the new plan must count from the next request without signing in again.
        QCOMPARE(
            m_service.admin({QStringLiteral("set-premium"), email, QStringLiteral("yes")}).exitCode,
            0);
        const QJsonObject data = verifySuccess(get(QStringLiteral("/servers.php?id=2"), token));
        QVERIFY(data.value(QStringLiteral("wg_config"))
                    .toString()
                    .contains(QLatin1String("Endpoint = 192.0.2.20:51821")));
        QCOMPARE(verifySuccess(get(QStringLiteral("/user_status.php"), token))
                     .value(QStringLiteral("is_premium")),
                 QJsonValue(true));
    }

    void signOutRevokesTokenAndTunnel()
    {
        const QString email = uniqueEmail(QStringLiteral("logout"));
        const QByteArray token =
            m_service.registerAccount(email, QStringLiteral("logout password"));
        // A second session of the same account, opened before the first one signs out, to show
        // that signing out ends one session and not all of them.
        const QByteArray otherDevice = m_service.signIn(email, QStringLiteral("logout password"));
        QVERIFY(!otherDevice.isEmpty());
        const QString config = verifySuccess(get(QStringLiteral("/servers.php?id=1"), token))
                                   .value(QStringLiteral("wg_config"))
                                   .toString();
        // Worked out before signing out, because the removal in the log is identified by the
        // public key alone.
        const QString key = QString::fromLatin1(publicKeyOf(
            valueOf(section(config, QStringLiteral("Interface")), QStringLiteral("PrivateKey"))));

        // The token goes in the header and the body is empty. The tunnel obtained with this
        // session must be closed as well, not just the token.
        verifySuccess(post(QStringLiteral("/auth/logout.php"), {}, token));
        QVERIFY(
            m_service.wgLog().contains(QStringLiteral("wg set wg-test1 peer %1 remove").arg(key)));

        QCOMPARE(get(QStringLiteral("/servers.php"), token).status, 401);
        QCOMPARE(get(QStringLiteral("/servers.php?id=1"), token).status, 401);
        verifyFailure(get(QStringLiteral("/user_status.php"), token), 401);
        verifyFailure(
            post(QStringLiteral("/usage_report.php"), compact({{"bytes_delta", 1}}), token), 401);
        // Signing out twice is refused, since the token no longer stands for a session.
        verifyFailure(post(QStringLiteral("/auth/logout.php"), {}, token), 401);
        // The account's other session goes on.
        QCOMPARE(get(QStringLiteral("/servers.php"), otherDevice).status, 200);
    }

    void dataLimitAndAllowed()
    {
        const QString email = uniqueEmail(QStringLiteral("limit"));
        // The password is handed over as input to the command and not as an argument. The limit of
        // 1000 bytes keeps the sums easy to follow: 600, then 1000, then 6000 while premium, then
        // 0 after the reset.
        const auto created =
            m_service.admin({QStringLiteral("create-user"), email, QStringLiteral("Limited"),
                             QStringLiteral("--limit"), QStringLiteral("1000")},
                            "limited password\n");
        QVERIFY2(created.exitCode == 0, created.err.constData());
        const QByteArray token = m_service.signIn(email, QStringLiteral("limited password"));
        QVERIFY(!token.isEmpty());

        QJsonObject usage = verifySuccess(
            post(QStringLiteral("/usage_report.php"), compact({{"bytes_delta", 600}}), token));
        // 600 is below 1000, so the account may carry on.
        QCOMPARE(usage.value(QStringLiteral("allowed")), QJsonValue(true));
        QCOMPARE(usage.value(QStringLiteral("data_used_bytes")).toInteger(), 600);
        QCOMPARE(usage.value(QStringLiteral("data_limit_bytes")).toInteger(), 1000);
        // Must be fetched while the account is still allowed. Otherwise there would be no peer for
        // the next report to remove.
        const QString config = verifySuccess(get(QStringLiteral("/servers.php?id=1"), token))
                                   .value(QStringLiteral("wg_config"))
                                   .toString();
        const QString key = QString::fromLatin1(publicKeyOf(
            valueOf(section(config, QStringLiteral("Interface")), QStringLiteral("PrivateKey"))));

        // Reaching the limit: not allowed, the tunnel's peer goes, no new configuration.
        usage = verifySuccess(
            post(QStringLiteral("/usage_report.php"), compact({{"bytes_delta", 400}}), token));
        // 600 + 400 is exactly 1000, so reaching the limit already counts as using it up. The
        // report itself still succeeds and its bytes are recorded; only "allowed" changes.
        QCOMPARE(usage.value(QStringLiteral("allowed")), QJsonValue(false));
        QCOMPARE(usage.value(QStringLiteral("data_used_bytes")).toInteger(), 1000);
        QVERIFY(
            m_service.wgLog().contains(QStringLiteral("wg set wg-test1 peer %1 remove").arg(key)));
        verifyFailure(get(QStringLiteral("/servers.php?id=1"), token), 403);
        // The account can still sign its requests and read its status while over the limit; only
        // the configuration is refused.
        QCOMPARE(usedBytes(token), 1000);

        // Premium is never limited.
        QCOMPARE(
            m_service.admin({QStringLiteral("set-premium"), email, QStringLiteral("yes")}).exitCode,
            0);
        usage = verifySuccess(
            post(QStringLiteral("/usage_report.php"), compact({{"bytes_delta", 5000}}), token));
        QCOMPARE(usage.value(QStringLiteral("allowed")), QJsonValue(true));
        // Traffic is counted for premium accounts too: 1000 + 5000. This matters as soon as the
        // account goes back to free.
        QCOMPARE(usage.value(QStringLiteral("data_used_bytes")).toInteger(), 6000);

        // Back to free, then the operator's other knobs.
        QCOMPARE(
            m_service.admin({QStringLiteral("set-premium"), email, QStringLiteral("no")}).exitCode,
            0);
        // A report of 0 bytes is valid and changes nothing, which makes it a way to ask for
        // "allowed" alone. With 6000 used against a limit of 1000 the answer is no.
        usage = verifySuccess(
            post(QStringLiteral("/usage_report.php"), compact({{"bytes_delta", 0}}), token));
        QCOMPARE(usage.value(QStringLiteral("allowed")), QJsonValue(false));
        // Usage and limit are set separately: the reset brings 6000 down to 0 and the next command
        // raises the limit from 1000 to 5000.
        QCOMPARE(m_service.admin({QStringLiteral("reset-usage"), email}).exitCode, 0);
        QCOMPARE(
            m_service.admin({QStringLiteral("set-limit"), email, QStringLiteral("5000")}).exitCode,
            0);
        const QJsonObject status = verifySuccess(get(QStringLiteral("/user_status.php"), token));
        QCOMPARE(status.value(QStringLiteral("data_used_bytes")).toInteger(-1), 0);
        QCOMPARE(status.value(QStringLiteral("data_limit_bytes")).toInteger(), 5000);
        QCOMPARE(status.value(QStringLiteral("is_premium")), QJsonValue(false));
        usage = verifySuccess(
            post(QStringLiteral("/usage_report.php"), compact({{"bytes_delta", 1}}), token));
        QCOMPARE(usage.value(QStringLiteral("allowed")), QJsonValue(true));
    }

    void usageRejected_data()
    {
        // Bodies are written as raw text because the spelling of the number matters here, and a
        // QJsonObject cannot express 12.0 as distinct from 12, nor broken JSON.
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("fraction") << QByteArray(R"({"bytes_delta": 12.5})");
        // 12.0 and 1e3 are whole numbers in value but are refused too: only a plain integer is
        // accepted.
        QTest::newRow("integral fraction") << QByteArray(R"({"bytes_delta": 12.0})");
        QTest::newRow("exponent") << QByteArray(R"({"bytes_delta": 1e3})");
        QTest::newRow("negative") << QByteArray(R"({"bytes_delta": -1})");
        QTest::newRow("string") << QByteArray(R"({"bytes_delta": "12"})");
        QTest::newRow("null") << QByteArray(R"({"bytes_delta": null})");
        QTest::newRow("boolean") << QByteArray(R"({"bytes_delta": true})");
        QTest::newRow("array") << QByteArray(R"({"bytes_delta": [12]})");
        // Twenty nines are more than even an unsigned 64-bit integer holds, so the number must be
        // refused and not cut to fit.
        QTest::newRow("beyond 64 bits") << QByteArray(R"({"bytes_delta": 99999999999999999999})");
        QTest::newRow("missing") << QByteArray(R"({"bytes": 12})");
        // The right key inside another object does not count; it must stand at the top level. A
        // search through the raw text for the key would get this wrong.
        QTest::newRow("nested only") << QByteArray(R"({"other": {"bytes_delta": 12}})");
        QTest::newRow("body is an array") << QByteArray(R"([{"bytes_delta": 12}])");
        QTest::newRow("malformed") << QByteArray(R"({"bytes_delta": 12)");
        QTest::newRow("empty body") << QByteArray();
    }

    void usageRejected()
    {
        QFETCH(QByteArray, body);
        // Static, so it outlives the call for one row. The first row makes the account and reports
        // 7 bytes, and the rows after it use the same account.
        static QByteArray token;
        if (token.isEmpty()) {
            token = m_service.registerAccount(uniqueEmail(QStringLiteral("usage")),
                                              QStringLiteral("usage password"));
            verifySuccess(
                post(QStringLiteral("/usage_report.php"), compact({{"bytes_delta", 7}}), token));
        }
        verifyFailure(post(QStringLiteral("/usage_report.php"), body, token), 400);
        // Starting from 7 and not from 0 shows a counter that was reset or overwritten as well as
        // one that was added to.
        QCOMPARE(usedBytes(token), 7);
    }

    void usageCannotOverflow()
    {
        const QByteArray token = m_service.registerAccount(uniqueEmail(QStringLiteral("huge")),
                                                           QStringLiteral("huge password"));
        // 9223372036854775807 is the largest signed 64-bit integer. The report is accepted
        // although it is far over the default limit, so it is the arithmetic and not the limit
        // that the next one runs into.
        const auto full = verifySuccess(post(QStringLiteral("/usage_report.php"),
                                             R"({"bytes_delta": 9223372036854775807})", token));
        QCOMPARE(full.value(QStringLiteral("allowed")), QJsonValue(false));
        // One more byte would pass the end of the range. The report is refused and the sum neither
        // wraps to a negative figure nor changes.
        verifyFailure(post(QStringLiteral("/usage_report.php"), R"({"bytes_delta": 1})", token),
                      400);
        // The exact comparison needs toInteger() in usedBytes(): read as a double, this figure
        // would round up by one.
        QCOMPARE(usedBytes(token), Q_INT64_C(9223372036854775807));
    }

    void badRequests_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<int>("status");

        // Well formed but for an address without an account, so a body that is read and parsed
        // ends in 401. That tells it apart from the 400 and 413 of the other rows.
        const QByteArray credentials = R"({"email": "x@example.com", "password": "whatever1"})";
        QByteArray largest = credentials;
        // JSON allows blanks after the object, so padding keeps the body valid while bringing it
        // to exactly 64 * 1024 = 65536 bytes. The next line makes it 65537, the smallest size that
        // is refused.
        largest.append(QByteArray(64 * 1024 - largest.size(), ' '));
        QByteArray tooLarge = largest + ' ';

        QTest::newRow("body of 64 KiB is read")
            << QByteArray("POST") << "/vpn-api/api/auth/login.php" << largest << false << 401;
        QTest::newRow("body over 64 KiB")
            << QByteArray("POST") << "/vpn-api/api/auth/login.php" << tooLarge << false << 413;
        QTest::newRow("malformed JSON") << QByteArray("POST") << "/vpn-api/api/auth/login.php"
                                        << QByteArray("{\"email\": \"a@b.c\",") << false << 400;
        QTest::newRow("password is a number")
            << QByteArray("POST") << "/vpn-api/api/auth/login.php"
            << QByteArray(R"({"email": "a@b.c", "password": 12345678})") << false << 400;
        // Sent with a valid token, so the 404 is for the path and cannot be confused with a
        // missing sign-in.
        QTest::newRow("unknown endpoint")
            << QByteArray("GET") << "/vpn-api/api/nothing.php" << QByteArray() << true << 404;
        QTest::newRow("outside the API")
            << QByteArray("GET") << "/index.html" << QByteArray() << false << 404;
        // Paths are matched exactly; a trailing slash makes a different, unknown one.
        QTest::newRow("trailing slash")
            << QByteArray("GET") << "/vpn-api/api/servers.php/" << QByteArray() << true << 404;
        QTest::newRow("GET on sign-in")
            << QByteArray("GET") << "/vpn-api/api/auth/login.php" << QByteArray() << false << 405;
        // The token is valid here as well, which leaves the method as the only thing to refuse.
        QTest::newRow("POST on servers")
            << QByteArray("POST") << "/vpn-api/api/servers.php" << QByteArray("{}") << true << 405;
        QTest::newRow("DELETE on status") << QByteArray("DELETE") << "/vpn-api/api/user_status.php"
                                          << QByteArray() << true << 405;
        QTest::newRow("servers without token")
            << QByteArray("GET") << "/vpn-api/api/servers.php" << QByteArray() << false << 401;
        // The same path as the row above, but with an id it leads to the configuration and not to
        // the list, so it needs its own check.
        QTest::newRow("server without token")
            << QByteArray("GET") << "/vpn-api/api/servers.php?id=1" << QByteArray() << false << 401;
        QTest::newRow("status without token")
            << QByteArray("GET") << "/vpn-api/api/user_status.php" << QByteArray() << false << 401;
        QTest::newRow("usage without token")
            << QByteArray("POST") << "/vpn-api/api/usage_report.php"
            << QByteArray(R"({"bytes_delta": 1})") << false << 401;
        QTest::newRow("sign-out without token")
            << QByteArray("POST") << "/vpn-api/api/auth/logout.php" << QByteArray() << false << 401;
    }

    void badRequests()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(bool, withToken);
        QFETCH(int, status);
        // One account for all rows, made in the first. It must exist before the count below, or
        // the registration itself would change the number of accounts.
        static QByteArray token;
        if (token.isEmpty())
            token = m_service.registerAccount(uniqueEmail(QStringLiteral("bad")),
                                              QStringLiteral("bad password"));
        const qint64 accountsBefore = countRows(QStringLiteral("users"));
        // Goes straight to the fixture, because get() and post() fix both the method and the start
        // of the path.
        const auto reply = m_service.call(method, path, body, withToken ? token : QByteArray());
        verifyFailure(reply, status);
        // A 405 must name the method that would work. The rows do not say which one it is, so
        // either passes, but a missing or longer header does not.
        if (status == 405)
            QVERIFY(reply.allow == "POST" || reply.allow == "GET");
        QCOMPARE(countRows(QStringLiteral("users")), accountsBefore);
    }

    void tokensThatAreNotSessions_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::newRow("garbage") << QByteArray("abc");
        QTest::newRow("well-formed, never issued") << QByteArray(64, '0');
        // A marker that the test replaces with an upper-cased token of a newly registered account.
        QTest::newRow("upper-case copy of a real one") << QByteArray("UPPER");
    }

    void tokensThatAreNotSessions()
    {
        QFETCH(QByteArray, token);
        // Tokens are issued in lower-case hex, so changing the letters makes a different string.
        // It must be refused: e-mail addresses ignore case, tokens do not.
        if (token == "UPPER")
            token = m_service
                        .registerAccount(uniqueEmail(QStringLiteral("upper")),
                                         QStringLiteral("upper password"))
                        .toUpper();
        QCOMPARE(get(QStringLiteral("/servers.php"), token).status, 401);
        QCOMPARE(get(QStringLiteral("/servers.php?id=1"), token).status, 401);
        verifyFailure(get(QStringLiteral("/user_status.php"), token), 401);
    }

    void secretsAreNotStoredInClear()
    {
        // Unusual enough that finding it in a column cannot be chance.
        const QString password = QStringLiteral("a very particular password");
        qint64 userId = 0;
        const QByteArray token =
            m_service.registerAccount(uniqueEmail(QStringLiteral("secret")), password, &userId);
        QVERIFY(!token.isEmpty());

        QSqlQuery query(m_service.database());
        query.prepare(QStringLiteral("SELECT password_hash FROM users WHERE id = ?"));
        query.addBindValue(userId);
        QVERIFY(query.exec() && query.next());
        // The prefix names the algorithm in the usual text form of an Argon2 hash, which also
        // carries the parameters and the salt.
        QVERIFY2(query.value(0).toString().startsWith(QLatin1String("$argon2id$")),
                 qPrintable(query.value(0).toString()));

        // The session is kept as the SHA-256 of the token.
        query.prepare(QStringLiteral("SELECT token_digest FROM sessions WHERE user_id = ?"));
        // The account is new and has only the session that registration opened, so the first row
        // is the one for this token.
        query.addBindValue(userId);
        QVERIFY(query.exec() && query.next());
        // toHex() writes lower case, so the stored digest must be in lower-case hex as well.
        QCOMPARE(query.value(0).toString().toLatin1(),
                 QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex());

        for (const QString table : {"users", "sessions", "password_resets", "peers"}) {
            QSqlQuery all(m_service.database());
            QVERIFY(all.exec(QStringLiteral("SELECT * FROM ") + table));
            while (all.next()) {
                // Looks at each column of each row, not just the columns meant for secrets, and
                // covers the rows that earlier tests left behind.
                for (int i = 0; i < all.record().count(); ++i) {
                    const QString value = all.value(i).toString();
                    QVERIFY2(!value.contains(password) &&
                                 !value.contains(QString::fromLatin1(token)),
                             qPrintable(table));
                }
            }
        }
    }

    void passwordRecovery()
    {
        const QString email = uniqueEmail(QStringLiteral("forgot"));
        // Kept to show later that a reset ends sessions opened before it.
        const QByteArray session = m_service.registerAccount(email, QStringLiteral("old password"));
        // The directory may already hold mail, so the new message is found by taking these names
        // away from the later listing.
        const QStringList mailBefore = m_service.outbox().entryList(QDir::Files);

        const auto known = post(QStringLiteral("/auth/forgot_password.php"),
                                compact({{"email", email.toUpper()}}));
        const auto unknown = post(QStringLiteral("/auth/forgot_password.php"),
                                  compact({{"email", uniqueEmail(QStringLiteral("nobody"))}}));
        verifySuccess(known);
        // As with sign-in, both replies must be the same, so the form does not reveal which
        // addresses have an account. Only the outbox shows the difference.
        QCOMPARE(unknown.status, known.status);
        QCOMPARE(unknown.body, known.body);

        // One mail, for the existing account only.
        QStringList mail = m_service.outbox().entryList(QDir::Files);
        for (const auto &name : mailBefore)
            mail.removeAll(name);
        // Ensures that first() below has an entry to return.
        QCOMPARE(mail.size(), 1);
        QFile file(m_service.outbox().filePath(mail.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file holds a reset link that works, so neither the group nor other users may read
        // it.
        QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        const QString text = QString::fromUtf8(file.readAll());
        // The request was sent in capitals, but the mail goes to the address as it was registered.
        QVERIFY(text.contains(QStringLiteral("To: ") + email));
        const auto link =
            QRegularExpression(QStringLiteral("reset_password\\.html\\?token=([0-9a-f]{64})"))
                .match(text);
        QVERIFY2(link.hasMatch(), qPrintable(text));
        const QString resetToken = link.captured(1);

        QSqlQuery stored(m_service.database());
        // Reads all pending resets and makes sure none is stored as the token itself.
        QVERIFY(stored.exec(QStringLiteral("SELECT token_digest FROM password_resets")));
        while (stored.next())
            QVERIFY(stored.value(0).toString() != resetToken);

        // The order matters: a password that is too short is refused without using up the token,
        // so the same token must still work in the next request.
        verifyFailure(post(QStringLiteral("/auth/reset_password.php"),
                           compact({{"token", resetToken}, {"password", "short"}})),
                      400);
        verifySuccess(post(QStringLiteral("/auth/reset_password.php"),
                           compact({{"token", resetToken}, {"password", "new password"}})));
        // Single use; the old password and the old sessions are gone.
        verifyFailure(post(QStringLiteral("/auth/reset_password.php"),
                           compact({{"token", resetToken}, {"password", "third password"}})),
                      400);
        // signIn() returns an empty token when it is refused.
        QVERIFY(m_service.signIn(email, QStringLiteral("old password")).isEmpty());
        QVERIFY(!m_service.signIn(email, QStringLiteral("new password")).isEmpty());
        QCOMPARE(get(QStringLiteral("/servers.php"), session).status, 401);

        // The alike replies above are only for well-formed addresses. Text that is no address at
        // all, or a body without the "email" key, is reported as an error.
        verifyFailure(post(QStringLiteral("/auth/forgot_password.php"),
                           compact({{"email", "not an address"}})),
                      400);
        verifyFailure(post(QStringLiteral("/auth/forgot_password.php"), compact({{"mail", email}})),
                      400);
    }

    void serversFileRefused_data()
    {
        // Each change is one "key": value pair in JSON text, and the complaint is a piece of text
        // the command must print. In nearly all rows that is the name of the key, so the operator
        // can find the faulty entry.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("complaint");
        // Each row spoils one value of an otherwise valid file.
        QTest::newRow("wg found through PATH") << R"("wg_path": "wg")"
                                               << "wg_path";
        QTest::newRow("interface with a blank") << R"("interface": "wg 1")"
                                                << "interface";
        // Linux allows at most 15 characters in an interface name, so 16 is the first length to
        // fail.
        QTest::newRow("interface of 16 characters") << R"("interface": "wg0123456789abcd")"
                                                    << "interface";
        QTest::newRow("namespace with a slash") << R"("netns": "../ns")"
                                                << "netns";
        // In the raw string \n is a JSON escape, which becomes a real line break once parsed. A
        // WireGuard configuration is read line by line, so such a value would add a setting of its
        // own below the DNS line.
        QTest::newRow("second line in DNS") << R"("dns": "1.1.1.1\nPostUp = touch /tmp/x")"
                                            << "dns";
        QTest::newRow("AllowedIPs not a subnet") << R"("allowed_ips": "everything")"
                                                 << "allowed_ips";
        // A /31 holds two addresses, which leaves no room for a client beside the usual network,
        // server and broadcast addresses.
        QTest::newRow("subnet too small") << R"("tunnel_subnet": "10.1.1.0/31")"
                                          << "tunnel_subnet";
        QTest::newRow("gateway outside the subnet") << R"("server_address": "10.2.0.1")"
                                                    << "server_address";
        // A 32-byte key ends in a single '=' in base64. Two of them mean a byte is missing,
        // although the text is just as long.
        QTest::newRow("public key of 31 bytes")
            << R"("public_key": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==")"
            << "public_key";
        // Ports are 16 bits wide and end at 65535.
        QTest::newRow("port out of range") << R"("port": 70000)"
                                           << "port";
        QTest::newRow("premium as text") << R"("is_premium": "yes")"
                                         << "is_premium";
        QTest::newRow("id used twice") << R"("id": 7)"
                                       << "twice";
    }

    void serversFileRefused()
    {
        QFETCH(QString, change);
        QFETCH(QString, complaint);
        // Cutting at the quotes gives the key: in "wg_path": "wg" piece 0 is the empty text before
        // the first quote and piece 1 is wg_path.
        const QString key = change.section(QLatin1Char('"'), 1, 1);
        QJsonObject server{{"id", 1},
                           {"name", "One"},
                           {"ip_address", "192.0.2.1"},
                           {"port", 51820},
                           {"interface", "wg1"},
                           {"tunnel_subnet", "10.1.1.0/24"},
                           {"public_key", m_service.serverPublicKey()}};
        QJsonObject root{{"servers", QJsonArray{server}}};
        const QJsonObject spoiled =
            QJsonDocument::fromJson(QStringLiteral("{%1}").arg(change).toUtf8()).object();
        // Guards against a mistake in the row itself. A change that did not parse would insert an
        // undefined value and test something else.
        QVERIFY(!spoiled.isEmpty());
        // wg_path belongs to the file as a whole, while the other keys belong to a server entry.
        if (key == QLatin1String("wg_path")) {
            root.insert(key, spoiled.value(key));
        } else if (key == QLatin1String("id")) {
            // A repeated id takes two entries, so the changed server is listed twice, both times
            // with id 7.
            server.insert(key, spoiled.value(key));
            root.insert(QStringLiteral("servers"), QJsonArray{server, server});
        } else {
            server.insert(key, spoiled.value(key));
            // The array holds a copy of the server made before the change, so it must be put in
            // again.
            root.insert(QStringLiteral("servers"), QJsonArray{server});
        }
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("servers.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(root).toJson());
        // Closing writes out the buffered text before the command opens the file.
        file.close();

        const auto result = m_service.admin(
            {QStringLiteral("list-servers"), QStringLiteral("--servers"), file.fileName()});
        QVERIFY2(result.exitCode != 0, result.out.constData());
        QVERIFY2(result.err.contains(complaint.toUtf8()), result.err.constData());
    }

    void adminCommandsRefuseBadInput()
    {
        const QString email = uniqueEmail(QStringLiteral("admin"));
        // The database is already in use by the service, so this also shows that the command can
        // be repeated on an existing one.
        QCOMPARE(m_service.admin({QStringLiteral("init-db")}).exitCode, 0);
        QCOMPARE(m_service
                     .admin({QStringLiteral("create-user"), email, QStringLiteral("Admin")},
                            "admin password\n")
                     .exitCode,
                 0);

        // Each entry is a command line with the input it is given, and goes wrong in one way:
        // address taken in another case, password too short, unknown account, negative limit,
        // unknown plan value, missing argument, unknown command.
        const QList<QPair<QStringList, QByteArray>> refused{
            {{QStringLiteral("create-user"), email.toUpper(), QStringLiteral("Again")},
             "admin password\n"},
            {{QStringLiteral("create-user"), uniqueEmail(QStringLiteral("admin2")),
              QStringLiteral("Short")},
             "short\n"},
            {{QStringLiteral("set-limit"), uniqueEmail(QStringLiteral("ghost")),
              QStringLiteral("10")},
             {}},
            {{QStringLiteral("set-limit"), email, QStringLiteral("-5")}, {}},
            {{QStringLiteral("set-premium"), email, QStringLiteral("maybe")}, {}},
            {{QStringLiteral("reset-usage")}, {}},
            {{QStringLiteral("no-such-command")}, {}},
        };
        for (const auto &[arguments, input] : refused) {
            const auto result = m_service.admin(arguments, input);
            // Both signs of failure are needed: the exit code for scripts, and a message on the
            // error output for the operator.
            QVERIFY2(result.exitCode != 0, qPrintable(arguments.join(QLatin1Char(' '))));
            QVERIFY(!result.err.isEmpty());
        }

        const auto listed = m_service.admin({QStringLiteral("list-users")});
        QCOMPARE(listed.exitCode, 0);
        QVERIFY(listed.out.contains(email.toUtf8()));
        // The listing shows accounts but must not print their password hashes.
        QVERIFY(!listed.out.contains("$argon2"));
        const auto servers = m_service.admin({QStringLiteral("list-servers")});
        QCOMPARE(servers.exitCode, 0);
        // One server without a namespace and one within it, to show that both kinds are listed.
        QVERIFY2(servers.out.contains("Madrid 1") && servers.out.contains("wg-test5"),
                 servers.out.constData());
    }
};

// Starts a QCoreApplication, so the tests have an event loop but need no display.
QTEST_GUILESS_MAIN(ServiceTest)
#include "test_service.moc"
