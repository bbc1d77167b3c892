// Abuse of accounts against the real executable: throttled sign-in, registration and reset,
// hashing that leaves other requests answering, tunnel addresses that come back, peer removals
// that are retried, sessions that end when idle, and a database made by an older version.
// The service runs with tight limits so each shows within a second or two.

#include "service_fixture.h"
#include "support/test_requirements.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <memory>
#include <sodium.h>

namespace {

// Prefix that get() and post() put before their path. Code that goes round those helpers, such as
// the parallel sign-ins and the calls to the second service, has to add it itself.
const QString kApi = QStringLiteral("/vpn-api/api");

// Tight limits; every other setting keeps its default.
const QStringList kTightLimits{
    QStringLiteral("--sign-in-failures-per-account"),
    QStringLiteral("3"),
    QStringLiteral("--sign-in-failures-per-address"),
    QStringLiteral("8"),
    QStringLiteral("--registrations-per-address"),
    QStringLiteral("30"),
    QStringLiteral("--reset-requests-per-address"),
    QStringLiteral("12"),
    QStringLiteral("--attempt-window"),
    QStringLiteral("60"),
    QStringLiteral("--reset-mail-cooldown"),
    QStringLiteral("2"),
    QStringLiteral("--address-idle"),
    QStringLiteral("1"),
    QStringLiteral("--housekeeping-interval"),
    QStringLiteral("1"),
    QStringLiteral("--hash-threads"),
    QStringLiteral("2"),
};

// Reads one value out of a WireGuard client configuration. Section headings are ignored, so the
// first line with that key wins whatever section it stands in. A missing key gives an empty
// string.
QString configValue(const QString &config, const QString &key)
{
    for (const QString &line : config.split(QLatin1Char('\n'))) {
        // Splitting at the first '=' keeps the padding of base64 values: "PrivateKey = abc=" has
        // it at index 11, so the value is "abc=". A line that starts with '=' has no key and is
        // passed over.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && line.left(eq).trimmed() == key)
            return line.mid(eq + 1).trimmed();
    }
    return {};
}

// Derives the public key from the private key in a client configuration, because the wg log names
// peers by public key. An error reply has no configuration and gives an empty string, which
// callers check before they search the log; otherwise they would look for a command with no key in
// it.
QString publicKeyOf(const QString &config)
{
    const QByteArray secret =
        QByteArray::fromBase64(configValue(config, QStringLiteral("PrivateKey")).toLatin1());
    // An absent key decodes to zero bytes, and the multiplication below reads a full 32 bytes from
    // the buffer, so any other size has to stop here.
    if (secret.size() != crypto_scalarmult_BYTES)
        return {};
    unsigned char pub[crypto_scalarmult_BYTES];
    // The same Curve25519 base-point multiplication that WireGuard uses, so the base64 text
    // matches the key the service hands to wg.
    crypto_scalarmult_base(pub, reinterpret_cast<const unsigned char *>(secret.constData()));
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(pub), sizeof pub).toBase64());
}

// The fixture's wg stand-in, except that "remove" fails while the file wg.fail exists.
const char kFlakyWg[] = R"sh(#!/bin/sh
dir=$(dirname "$0")
if [ -e "$dir/wg.fail" ] && [ "$5" = remove ]; then
  printf 'wg-failed %s\n' "$*" >> "$dir/wg.log"
  exit 1
fi
exec "$dir/wg.orig" "$@"
)sh";

// Starts the service with extra options; skips when PostgreSQL is wanted but not installed.
#define START_SERVICE(service, arguments)                                                          \
    do {                                                                                           \
        (service).setServeArguments(arguments);                                                    \
        QString startError;                                                                        \
        bool startSkip = false;                                                                    \
        if (!(service).start(&startError, &startSkip)) {                                           \
            if (startSkip)                                                                         \
                VELMORA_SKIP(startError.toUtf8());                                                 \
            QFAIL(qPrintable(startError));                                                         \
        }                                                                                          \
    } while (false)

} // namespace

// Qt Test runs the slots in the order they are declared, and all but sessionsEndWhenIdle use one
// shared service, so accounts, throttle counts and the wg log carry over from slot to slot. The
// two slots that use up the sign-in and registration allowances therefore come after those that
// need to sign in and register freely. The slots behind them start a service of their own or run
// only admin commands. A new slot that registers accounts on the shared service belongs before
// registrationBacksOff.
class AccountAbuseTest final : public QObject {
    Q_OBJECT

private:
    // Started once in initTestCase and stopped in cleanupTestCase. Slots keep apart by using fresh
    // email addresses instead of a fresh service.
    ServiceFixture m_service;
    // Qt Test runs cleanupTestCase even when initTestCase failed or was skipped. This flag keeps
    // the exit code of a service that never came up from being reported as a second failure.
    bool m_started = false;

    ServiceFixture::Reply get(const QString &path, const QByteArray &token = {})
    {
        return m_service.call("GET", kApi + path, {}, token);
    }
    ServiceFixture::Reply post(const QString &path, const QByteArray &body,
                               const QByteArray &token = {})
    {
        return m_service.call("POST", kApi + path, body, token);
    }
    // Gives the whole reply, where the fixture's signIn gives only the token, so a test can tell a
    // wrong password (401) from a throttled attempt (429).
    ServiceFixture::Reply signIn(const QString &email, const QString &password)
    {
        return post(QStringLiteral("/auth/login.php"),
                    compact({{"email", email}, {"password", password}}));
    }
    // A reply without these members yields an empty string, not an error, since Qt's JSON lookups
    // return empty values for missing keys.
    QString config(const ServiceFixture::Reply &reply)
    {
        return reply.json.value(QStringLiteral("data"))
            .toObject()
            .value(QStringLiteral("wg_config"))
            .toString();
    }
    // Files in the outbox that are not in `before`. The outbox is shared by the whole run, so a
    // test takes its own listing first and counts only what came later.
    QStringList newMail(const QStringList &before)
    {
        QStringList mail = m_service.outbox().entryList(QDir::Files);
        for (const QString &name : before)
            mail.removeAll(name);
        return mail;
    }
    // Takes the 64 lowercase hex digits after "token=" from a mail. An unreadable file or a mail
    // without such a link gives an empty string.
    QString resetToken(const QString &mailName)
    {
        QFile file(m_service.outbox().filePath(mailName));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QRegularExpression(QStringLiteral("token=([0-9a-f]{64})"))
            .match(QString::fromUtf8(file.readAll()))
            .captured(1);
    }
    // Checks the wording as well as the status, so a 429 without the message meant for the user
    // does not pass.
    static bool isTooMany(const ServiceFixture::Reply &reply)
    {
        return reply.status == 429 &&
               reply.json.value(QStringLiteral("message"))
                   .toString()
                   .startsWith(QLatin1String("Too many attempts. Please wait"));
    }

private slots:
    void initTestCase()
    {
        // sodium_init() returns 1 when the library is already initialised, so only a negative
        // value is a failure.
        QVERIFY(sodium_init() >= 0);
        // QFAIL inside the macro returns from this function, so the flag below is set only after a
        // successful start.
        START_SERVICE(m_service, kTightLimits);
        m_started = true;
    }

    void cleanupTestCase()
    {
        // The exit code is known only after stop(), so this has to come before the check.
        m_service.stop();
        if (m_started)
            QVERIFY2(m_service.serviceExitCode() == 0,
                     m_service.serviceOutput().right(4000).constData());
    }

    // Shows that password hashing does not block the thread that answers requests: with eight
    // sign-ins under way, a status call must come back before all of them are done.
    void hashingLeavesOtherRequestsAnswering()
    {
        const QString password = QStringLiteral("hashing password");
        QList<QString> emails;
        for (int i = 0; i < 4; ++i) {
            emails << uniqueEmail(QStringLiteral("hash"));
            QVERIFY(!m_service.registerAccount(emails.last(), password).isEmpty());
        }
        // The token and the first status call come before the load. That call also opens the
        // connection the later one can reuse, so the measured call need not wait for a new TLS
        // handshake.
        const QByteArray token = m_service.signIn(emails.first(), password);
        QCOMPARE(get(QStringLiteral("/user_status.php"), token).status, 200);

        // Eight sign-ins (each account twice) on connections of their own, each a fraction of a
        // second of hashing: four rounds on the service's two hashing threads.
        QNetworkAccessManager network;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // dataDir() is the "data" folder inside the fixture's temporary folder, so "../cert.pem"
        // is the throwaway certificate next to it. Without it this separate manager would reject
        // the service's TLS certificate.
        tls.addCaCertificates(QSslCertificate::fromPath(
            QDir(m_service.dataDir()).filePath(QStringLiteral("../cert.pem"))));
        // Declared before the replies because their signal handlers hold a reference to it. Locals
        // are destroyed in reverse order, so the replies go first, then this counter and the
        // manager.
        int uploaded = 0;
        std::vector<std::unique_ptr<QNetworkReply>> signIns;
        // The list joined to itself gives 4 + 4 = 8 requests, with the two for one account four
        // places apart.
        for (const QString &email : emails + emails) {
            QNetworkRequest request(QUrl(m_service.baseUrl() + kApi + "/auth/login.php"));
            request.setSslConfiguration(tls);
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            request.setTransferTimeout(30000);
            signIns.emplace_back(
                network.post(request, compact({{"email", email}, {"password", password}})));
            connect(signIns.back().get(), &QNetworkReply::uploadProgress, this,
                    [&uploaded](qint64 sent, qint64 total) {
                        // Counts requests that are fully sent, not answered. The test on total
                        // keeps a progress signal of 0 out of 0 from counting as an upload.
                        if (total > 0 && sent == total)
                            ++uploaded;
                    });
        }
        // Waiting here runs the event loop that sends the requests. Going on earlier could let the
        // status call overtake sign-ins that were still on the client's side, which would prove
        // nothing.
        QTRY_COMPARE_WITH_TIMEOUT(uploaded, int(signIns.size()), 20000);

        // The status call on a warm connection answers while sign-ins are still being hashed.
        // The first round may be done by then on a fast machine; hashing on the request thread
        // would have answered every sign-in first, as they all came in before it.
        const auto status = get(QStringLiteral("/user_status.php"), token);
        // Counted straight after the status reply, with no event loop in between, so a sign-in
        // that finishes later cannot slip into the number.
        qsizetype finished = 0;
        for (const auto &reply : signIns)
            finished += reply->isFinished() ? 1 : 0;
        QCOMPARE(status.status, 200);
        QVERIFY2(finished < qsizetype(signIns.size()),
                 "every sign-in was answered before the status call");
        // The load itself must succeed too: each of the eight sign-ins has to end in 200, neither
        // dropped nor throttled.
        for (const auto &reply : signIns) {
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        }
    }

    // Follows the single address of one subnet through both ways of losing it: A gives it up by
    // signing out, then B by staying idle. Each handover is checked by who gets 200 and who gets
    // 503.
    void unusedAddressesAreTakenBack()
    {
        // Server 3 is a /30: one client address.
        const QString emailA = uniqueEmail(QStringLiteral("addr-a"));
        const QByteArray a = m_service.registerAccount(emailA, QStringLiteral("address password"));
        const QByteArray b = m_service.registerAccount(uniqueEmail(QStringLiteral("addr-b")),
                                                       QStringLiteral("address password"));
        const auto first = get(QStringLiteral("/servers.php?id=3"), a);
        QCOMPARE(first.status, 200);
        QCOMPARE(configValue(config(first), QStringLiteral("Address")),
                 QStringLiteral("10.77.3.2/32"));
        // In use and recent: not taken.
        QCOMPARE(get(QStringLiteral("/servers.php?id=3"), b).status, 503);

        // Signed out, A holds no live key: the operator sees the address, and B gets it.
        QCOMPARE(post(QStringLiteral("/auth/logout.php"), {}, a).status, 200);
        // Runs while the address still belongs to A. Once B has asked for a configuration, the
        // line with A's email and "no-key" would be gone.
        const auto listed =
            m_service.admin({QStringLiteral("list-addresses"), QStringLiteral("3")});
        QCOMPARE(listed.exitCode, 0);
        QVERIFY2(
            listed.out.contains(QStringLiteral("3\t10.77.3.2\t%1\tno-key").arg(emailA).toUtf8()),
            listed.out.constData());
        const auto second = get(QStringLiteral("/servers.php?id=3"), b);
        QCOMPARE(second.status, 200);
        QCOMPARE(configValue(config(second), QStringLiteral("Address")),
                 QStringLiteral("10.77.3.2/32"));

        // B's key is live; once B stays away for the idle time, A gets the address back.
        const QByteArray again = m_service.signIn(emailA, QStringLiteral("address password"));
        // Signing out ended A's first session, so A needs a new token before asking again.
        QVERIFY(!again.isEmpty());
        // Each poll is a fresh request by A, answered with 503 until B's address counts as idle. B
        // must not send anything meanwhile, as that would be use of the address.
        QTRY_COMPARE_WITH_TIMEOUT(get(QStringLiteral("/servers.php?id=3"), again).status, 200,
                                  15000);
        QCOMPARE(get(QStringLiteral("/servers.php?id=3"), b).status, 503);
    }

    // Covers the admin commands that list and free idle addresses, and checks all three places a
    // freed address shows: the command's result, the wg log and the peers table.
    void operatorFreesIdleAddresses()
    {
        qint64 userId = 0;
        const QByteArray token = m_service.registerAccount(
            uniqueEmail(QStringLiteral("free")), QStringLiteral("free password"), &userId);
        // Kept from the start because the configuration is the one place the test can learn the
        // key from, and the log line below names the peer by it.
        const QString key = publicKeyOf(config(get(QStringLiteral("/servers.php?id=1"), token)));
        QVERIFY(!key.isEmpty());
        // After the idle time the live key is taken off the interface and the address freed.
        QTRY_VERIFY_WITH_TIMEOUT(m_service
                                     .admin({QStringLiteral("list-addresses"), QStringLiteral("1"),
                                             QStringLiteral("--address-idle"), QStringLiteral("1")})
                                     .out.contains(QStringLiteral("\tidle\t").toUtf8()),
                                 15000);
        // The admin command is a process of its own and does not get the options given to `serve`,
        // so the short idle time has to be passed again here.
        const auto freed = m_service.admin({QStringLiteral("free-addresses"), QStringLiteral("1"),
                                            QStringLiteral("--address-idle"), QStringLiteral("1")});
        QVERIFY2(freed.exitCode == 0, freed.err.constData());
        QVERIFY(
            m_service.wgLog().contains(QStringLiteral("wg set wg-test1 peer %1 remove").arg(key)));
        // Reads through a second database connection, so it sees what the command really stored
        // and not what it reported.
        QSqlQuery query(m_service.database());
        query.prepare(QStringLiteral("SELECT COUNT(*) FROM peers WHERE user_id = ?"));
        query.addBindValue(userId);
        QVERIFY(query.exec() && query.next());
        QCOMPARE(query.value(0).toInt(), 0);
    }

    // Swaps the wg program under the running service for one whose removals can be made to fail,
    // then checks that removals from two different causes stay pending and go through once wg
    // recovers.
    void failedPeerRemovalIsRetried()
    {
        const QString wg = m_service.wgPath();
        // The replacement script hands other commands on to wg.orig, so the copy must exist before
        // the swap. QFile::copy does not overwrite, hence the check for an existing copy.
        QVERIFY(QFile::exists(wg + QStringLiteral(".orig")) || QFile::copy(wg, wg + ".orig"));
        {
            QFile flaky(wg + QStringLiteral(".new"));
            QVERIFY(flaky.open(QIODevice::WriteOnly));
            flaky.write(kFlakyWg);
            flaky.close();
            flaky.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                 QFileDevice::ExeOwner);
            // Renaming puts the finished, executable script in place in one step, so the service
            // never starts a half-written one. QFile::rename refuses an existing target, so the C
            // function is used.
            QVERIFY(::rename(qPrintable(flaky.fileName()), qPrintable(wg)) == 0);
        }
        // The script looks for this file in its own folder. For "set wg-test1 peer KEY remove" the
        // fifth argument is "remove", so only removals fail and adding peers still works.
        const QString failFlag = QFileInfo(wg).dir().filePath(QStringLiteral("wg.fail"));

        // Sign-out and reaching the data limit, both while wg cannot remove peers.
        const QByteArray leaving = m_service.registerAccount(uniqueEmail(QStringLiteral("retry")),
                                                             QStringLiteral("retry password"));
        const QString email = uniqueEmail(QStringLiteral("retry-limit"));
        // The limit of 100 bytes lets a single usage report use it up. The password goes in on
        // standard input, not as an argument.
        QCOMPARE(m_service
                     .admin({QStringLiteral("create-user"), email, QStringLiteral("Limited"),
                             QStringLiteral("--limit"), QStringLiteral("100")},
                            "limited password\n")
                     .exitCode,
                 0);
        const QByteArray limited = m_service.signIn(email, QStringLiteral("limited password"));
        // Both peers must be on the interface before the flag file appears; otherwise there would
        // be nothing to remove.
        const QString leavingKey =
            publicKeyOf(config(get(QStringLiteral("/servers.php?id=1"), leaving)));
        const QString limitedKey =
            publicKeyOf(config(get(QStringLiteral("/servers.php?id=1"), limited)));
        QVERIFY(!leavingKey.isEmpty() && !limitedKey.isEmpty());

        QFile flag(failFlag);
        QVERIFY(flag.open(QIODevice::WriteOnly));
        flag.close();
        QCOMPARE(post(QStringLiteral("/auth/logout.php"), {}, leaving).status, 200);
        const auto usage =
            post(QStringLiteral("/usage_report.php"), compact({{"bytes_delta", 100}}), limited);
        // 0 + 100 bytes equals the limit of 100 exactly, so this also checks that reaching the
        // limit is enough to be cut off, not just passing it.
        QCOMPARE(usage.json.value(QStringLiteral("data")).toObject().value("allowed"),
                 QJsonValue(false));
        const QString removeLeaving =
            QStringLiteral("wg set wg-test1 peer %1 remove").arg(leavingKey);
        const QString removeLimited =
            QStringLiteral("wg set wg-test1 peer %1 remove").arg(limitedKey);
        // mid(3) drops the leading "wg ", so the text becomes "wg-failed set wg-test1 peer KEY
        // remove", which is what the script logs for a refused removal.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_service.wgLog().contains(QStringLiteral("wg-failed ") + removeLimited.mid(3)), 15000);
        QVERIFY(m_service.wgLog().contains(QStringLiteral("wg-failed ") + removeLeaving.mid(3)));
        // The failing branch exits before it reaches wg.orig, which writes the ordinary line. That
        // line therefore appears only for a removal that went through.
        QVERIFY(!m_service.wgLog().contains(removeLeaving));

        // Once wg works again, both peers go without anyone asking.
        QVERIFY(QFile::remove(failFlag));
        QTRY_VERIFY_WITH_TIMEOUT(m_service.wgLog().contains(removeLeaving) &&
                                     m_service.wgLog().contains(removeLimited),
                                 15000);
        // Puts the fixture's own program back for the slots that follow and uses up the .orig
        // copy.
        QVERIFY(::rename(qPrintable(wg + QStringLiteral(".orig")), qPrintable(wg)) == 0);
    }

    // Covers the reset mail from request to new password: repeated requests, the name in the text,
    // and that a newer link replaces an older one.
    void resetMailsAndLinks()
    {
        const QString email = uniqueEmail(QStringLiteral("reset"));
        // The name contains QString::arg place markers on purpose. If the template were filled in
        // one value after another, a later value could land inside the name.
        const auto registered = post(
            QStringLiteral("/auth/register.php"),
            compact({{"email", email}, {"password", "reset password"}, {"name", "Eve %6 %1"}}));
        QCOMPARE(registered.status, 200);
        const QStringList before = m_service.outbox().entryList(QDir::Files);

        // A burst of requests sends one mail.
        const qint64 firstAt = QDateTime::currentSecsSinceEpoch();
        // All three requests answer 200 although just one mail goes out, so the reply does not
        // reveal that a mail was held back.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(post(QStringLiteral("/auth/forgot_password.php"), compact({{"email", email}}))
                         .status,
                     200);
        QStringList mail = newMail(before);
        QCOMPARE(mail.size(), 1);
        QFile file(m_service.outbox().filePath(mail.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The name is written as typed, not filled in from the template.
        QVERIFY2(text.contains(QLatin1String("Hello Eve %6 %1,")), qPrintable(text));
        const QString firstToken = resetToken(mail.first());
        QVERIFY(!firstToken.isEmpty());

        // After the cooldown a new link is sent; the earlier one no longer works.
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentSecsSinceEpoch() >= firstAt + 3, 10000);
        // The wait above adds a second to the cooldown of 2 because the clock is cut to whole
        // seconds. A start at 10.9 reads as 10; a reading of 12 may be only 1.1 seconds later,
        // while 13 is at least 2.1.
        QCOMPARE(
            post(QStringLiteral("/auth/forgot_password.php"), compact({{"email", email}})).status,
            200);
        mail = newMail(before);
        QCOMPARE(mail.size(), 2);
        // Dropping the first mail by name leaves the new one as the only entry, whatever order the
        // folder lists them in.
        mail.removeAll(QFileInfo(file).fileName());
        const QString secondToken = resetToken(mail.first());
        QVERIFY(!secondToken.isEmpty() && secondToken != firstToken);
        // The old link is tried before the new one is used. The other way round, its refusal could
        // come from the completed reset instead of from the newer request.
        QCOMPARE(post(QStringLiteral("/auth/reset_password.php"),
                      compact({{"token", firstToken}, {"password", "first new password"}}))
                     .status,
                 400);
        QCOMPARE(post(QStringLiteral("/auth/reset_password.php"),
                      compact({{"token", secondToken}, {"password", "second new password"}}))
                     .status,
                 200);
        QCOMPARE(signIn(email, QStringLiteral("second new password")).status, 200);
    }

    // Rows for emailAddressRule, which Qt Test runs once for each. Accepted rows create real
    // accounts and so count towards the registrations used up later.
    void emailAddressRule_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<int>("status");
        QTest::newRow("comma: two recipients") << "root,mallory@example.com" << 400;
        QTest::newRow("angle brackets") << "Eve <eve@example.com>" << 400;
        QTest::newRow("bracket inside") << "eve>x@example.com" << 400;
        QTest::newRow("double quotes") << "\"eve\"@example.com" << 400;
        QTest::newRow("semicolon") << "a;b@example.com" << 400;
        QTest::newRow("zero-width space") << QStringLiteral("ev\u200Be@example.com") << 400;
        QTest::newRow("right-to-left override") << QStringLiteral("ev\u202Ee@example.com") << 400;
        QTest::newRow("line separator") << QStringLiteral("eve@example.com\u2028Bcc: x@y.z") << 400;
        QTest::newRow("plain") << uniqueEmail(QStringLiteral("rule")) << 200;
        // The process id makes the address differ between runs, since an address that is already
        // registered would not answer 200.
        QTest::newRow("plus and subdomain") << QStringLiteral("ana+vpn.%1@mail.example.co.uk")
                                                   .arg(QCoreApplication::applicationPid())
                                            << 200;
        QTest::newRow("non-ASCII")
            << QStringLiteral("ñandú.%1@ejemplo.es").arg(QCoreApplication::applicationPid()) << 200;
    }

    void emailAddressRule()
    {
        QFETCH(QString, email);
        QFETCH(int, status);
        const auto reply =
            post(QStringLiteral("/auth/register.php"),
                 compact({{"email", email}, {"password", "rule password"}, {"name", "Rule"}}));
        QVERIFY2(reply.status == status, reply.body.constData());
    }

    // Checks both sign-in limits: 3 failures for one account, then 8 from one client address. Both
    // must let the right password in again after a wait.
    void signInBacksOff()
    {
        const QString email = uniqueEmail(QStringLiteral("backoff"));
        QVERIFY(!m_service.registerAccount(email, QStringLiteral("right password")).isEmpty());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(signIn(email, QStringLiteral("wrong password")).status, 401);
        // Even the right password waits now, with a message that says so.
        const auto refused = signIn(email, QStringLiteral("right password"));
        QVERIFY2(isTooMany(refused), refused.body.constData());
        // Polls with the right password while it is still refused, so this passes only if refused
        // attempts do not keep pushing the end of the wait further away.
        QTRY_COMPARE_WITH_TIMEOUT(signIn(email, QStringLiteral("right password")).status, 200,
                                  15000);

        // Per address: wrong passwords for many addresses stop every sign-in from here.
        int failures = 0;
        // A new email for each attempt keeps the per-account limit out of play. The count stops at
        // the first throttled reply; reaching 10 means the limit of 8 never took hold.
        while (failures < 10 && !isTooMany(signIn(uniqueEmail(QStringLiteral("nobody")),
                                                  QStringLiteral("wrong password"))))
            ++failures;
        // The three wrong passwords above came from the same client address, so about 8 - 3 = 5
        // are left. The range leaves room for failures that expired in the meantime.
        QVERIFY2(failures >= 4 && failures < 10, qPrintable(QString::number(failures)));
        // An account with no fresh failures of its own is refused as well, which shows that the
        // limit follows the client address.
        QVERIFY(isTooMany(signIn(email, QStringLiteral("right password"))));
        QTRY_COMPARE_WITH_TIMEOUT(signIn(email, QStringLiteral("right password")).status, 200,
                                  15000);
    }

    // Registers until the service refuses. 40 tries are more than the limit of 30, so the loop
    // ends by itself if throttling never starts, and the check on the last reply then fails.
    void registrationBacksOff()
    {
        int accepted = 0;
        ServiceFixture::Reply reply;
        for (int i = 0; i < 40; ++i) {
            reply = post(QStringLiteral("/auth/register.php"),
                         compact({{"email", uniqueEmail(QStringLiteral("flood"))},
                                  {"password", "flood password"},
                                  {"name", "Flood"}}));
            if (reply.status != 200)
                break;
            ++accepted;
        }
        QVERIFY2(isTooMany(reply), reply.body.constData());
        // The slots before this one have already registered accounts from the same client address,
        // 13 in a full run, so fewer than 30 can be left.
        QVERIFY(accepted < 30);
    }

    // Needs a service of its own: an idle time of 1 on the shared one would end the sessions other
    // slots hold while they wait.
    void sessionsEndWhenIdle()
    {
        ServiceFixture service;
        // The extra parentheses round the list are needed because the preprocessor would take the
        // commas inside the braces as separators of macro arguments.
        START_SERVICE(
            service, (QStringList{QStringLiteral("--session-idle"), QStringLiteral("1"),
                                  QStringLiteral("--housekeeping-interval"), QStringLiteral("1")}));
        const auto status = [&](const QByteArray &token) {
            return service.call("GET", kApi + QStringLiteral("/user_status.php"), {}, token).status;
        };
        const QByteArray token = service.registerAccount(uniqueEmail(QStringLiteral("idle")),
                                                         QStringLiteral("idle password"));
        const auto reply =
            service.call("GET", kApi + QStringLiteral("/servers.php?id=1"), {}, token);
        const QString key = publicKeyOf(config(reply));
        QVERIFY(!key.isEmpty());

        // In use, it stays; left alone, it ends, and so does its tunnel.
        const qint64 start = QDateTime::currentSecsSinceEpoch();
        // Runs for more than two seconds, longer than the idle time of 1, with a request about
        // every 200 ms. A session that ended a fixed time after sign-in would fail here.
        while (QDateTime::currentSecsSinceEpoch() < start + 3) {
            QCOMPARE(status(token), 200);
            QTest::qWait(200);
        }
        // Waits on the tunnel's end: asking for the status would keep the session in use.
        QTRY_VERIFY_WITH_TIMEOUT(
            service.wgLog().contains(QStringLiteral("wg set wg-test1 peer %1 remove").arg(key)),
            15000);
        QCOMPARE(status(token), 401);

        // The request line is logged as sent: an encoded line break stays encoded.
        QCOMPARE(service.call("GET", kApi + QStringLiteral("/x%0Aforged%20line%20200")).status,
                 404);
        // Stopping first means the whole output has been collected before it is searched.
        service.stop();
        QCOMPARE(service.serviceExitCode(), 0);
        const QString output = QString::fromUtf8(service.serviceOutput());
        QVERIFY2(!output.contains(QLatin1String("\nforged")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("GET /vpn-api/api/x%0Aforged%20line%20200 404")),
                 qPrintable(output));
    }

    // Builds a SQLite file with an earlier table layout, runs init-db on it and checks that the
    // missing columns and table appear while the stored rows survive. It uses SQLite even when the
    // fixture runs on PostgreSQL.
    void olderDatabaseIsUpgraded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.sqlite3"));
        {
            // The connection and its query live in a block of their own because
            // QSqlDatabase::removeDatabase needs every object that uses the connection to be gone.
            // The second block below does the same.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            // Compared with what is checked after the upgrade, sessions lacks last_used_at,
            // password_resets lacks created_at, and there is no peer_removals table.
            for (const char *statement : {
                     "CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT "
                     "NULL, email_key TEXT NOT NULL UNIQUE, name TEXT NOT NULL, password_hash "
                     "TEXT NOT NULL, is_premium INTEGER NOT NULL DEFAULT 0, data_used_bytes "
                     "BIGINT NOT NULL DEFAULT 0, data_limit_bytes BIGINT NOT NULL, created_at "
                     "BIGINT NOT NULL)",
                     "CREATE TABLE sessions (token_digest TEXT PRIMARY KEY, user_id BIGINT NOT "
                     "NULL REFERENCES users(id) ON DELETE CASCADE, created_at BIGINT NOT NULL)",
                     "CREATE TABLE password_resets (token_digest TEXT PRIMARY KEY, user_id "
                     "BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE, expires_at BIGINT "
                     "NOT NULL, used INTEGER NOT NULL DEFAULT 0)",
                     "INSERT INTO users VALUES (1, 'old@example.com', 'old@example.com', 'Old', "
                     "'x', 0, 5, 10, 1)",
                     "INSERT INTO sessions VALUES ('digest', 1, 1)",
                 })
                QVERIFY2(query.exec(QLatin1String(statement)), statement);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("old"));

        const auto result =
            m_service.admin({QStringLiteral("init-db"), QStringLiteral("--database"),
                             QStringLiteral("sqlite:") + path});
        QVERIFY2(result.exitCode == 0, result.err.constData());
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("upgraded"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QVERIFY(db.record(QStringLiteral("sessions")).contains(QStringLiteral("last_used_at")));
            QVERIFY(db.record(QStringLiteral("password_resets"))
                        .contains(QStringLiteral("created_at")));
            QVERIFY(db.tables().contains(QStringLiteral("peer_removals")));
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("SELECT last_used_at FROM sessions")) &&
                    query.next());
            // The old session was created at time 1. A last_used_at of 0, or one copied from
            // created_at, would fail here; the upgrade has to give a later time, or the session
            // would look idle at once.
            QVERIFY(query.value(0).toLongLong() > 1);
            QVERIFY(query.exec(QStringLiteral("SELECT data_used_bytes FROM users")) &&
                    query.next());
            // The user was inserted with 5 bytes used, so any other number means the upgrade lost
            // or rewrote account data.
            QCOMPARE(query.value(0).toLongLong(), 5);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("upgraded"));
        // A second run finds nothing to do.
        QCOMPARE(m_service
                     .admin({QStringLiteral("init-db"), QStringLiteral("--database"),
                             QStringLiteral("sqlite:") + path})
                     .exitCode,
                 0);
    }
};

// The guiless main creates a QCoreApplication, which gives the network calls and child processes
// an event loop without needing a display.
QTEST_GUILESS_MAIN(AccountAbuseTest)
#include "test_accounts.moc"
