// Latency probes against loopback: a listening port, a closed port, a port that never
// answers (a listener whose queue is full), addresses that cannot be probed at all, and the
// cap on attempts open at once.

#include "services/latency_probe.h"
#include "support/task_outcome.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A loopback port whose accept queue is full: further connection attempts get no answer.
class SilentPort final {
public:
    SilentPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length);
        ::listen(m_fd, 0);
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Nobody accepts: a couple of connections fill the queue.
        for (int i = 0; i < 3; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(u"127.0.0.1"_s, m_port);
            socket->waitForConnected(200);
            m_fillers.push_back(std::move(socket));
        }
    }
    ~SilentPort() { ::close(m_fd); }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// The product's limits (3 s, no answer from 2.9 s): on a loaded machine even a loopback
// attempt may take a while, and only noAnswerIsMinusOne is about the limit itself.
LatencyProber::Settings settings(quint16 port, int maxConcurrent = 64)
{
    LatencyProber::Settings settings;
    settings.port = port;
    settings.maxConcurrent = maxConcurrent;
    return settings;
}

// A short limit, for the test of the limit.
LatencyProber::Settings shortLimit(quint16 port)
{
    return LatencyProber::Settings{port, 300ms, 290ms, 64};
}

// A figure, as opposed to -1 (no answer) or none: at least 0 and below the no-answer mark.
bool isFigure(const std::optional<std::optional<qint64>> &result,
              const LatencyProber::Settings &settings)
{
    return result && result->has_value() && **result >= 0 && **result < settings.noAnswer.count();
}

// Starts probes together and collects their results as they arrive.
struct ProbeBatch {
    std::vector<std::optional<std::optional<qint64>>> results;
    int done = 0;

    QCoro::Task<> run(LatencyProber &prober, QString address, size_t index)
    {
        const auto value = co_await prober.measure(address);
        results[index] = value;
        ++done;
    }

    void start(LatencyProber &prober, const QStringList &addresses)
    {
        results.assign(size_t(addresses.size()), std::nullopt);
        for (qsizetype i = 0; i < addresses.size(); ++i)
            run(prober, addresses.at(i), size_t(i));
    }
};

} // namespace

class TestLatencyProbe final : public QObject {
    Q_OBJECT

private slots:
    void listeningPortAnswersQuickly()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const auto limits = settings(server.serverPort());
        LatencyProber prober(limits);
        const auto outcome = runTask(prober.measure(u"127.0.0.1"_s));
        QVERIFY2(isFigure(outcome.value, limits),
                 QByteArray::number(outcome.value.value_or(std::nullopt).value_or(-2)));
        QCOMPARE(prober.openSockets(), 0);
    }

    void refusalCountsItsTime()
    {
        const auto limits = settings(closedPort());
        LatencyProber prober(limits);
        const auto outcome = runTask(prober.measure(u"127.0.0.1"_s));
        QVERIFY2(isFigure(outcome.value, limits),
                 QByteArray::number(outcome.value.value_or(std::nullopt).value_or(-2)));
    }

    void noAnswerIsMinusOne()
    {
        SilentPort silent;
        LatencyProber prober(shortLimit(silent.port()));
        const auto outcome = runTask(prober.measure(u"127.0.0.1"_s));
        QVERIFY(outcome.value && *outcome.value);
        QCOMPARE(**outcome.value, qint64(-1));
        QCOMPARE(prober.openSockets(), 0);
    }

    // A server given by name is looked up and measured like one given by address.
    void hostNameIsMeasured()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const auto limits = settings(server.serverPort());
        LatencyProber prober(limits);
        const auto outcome = runTask(prober.measure(u"localhost"_s));
        QVERIFY2(isFigure(outcome.value, limits),
                 QByteArray::number(outcome.value.value_or(std::nullopt).value_or(-2)));
        QCOMPARE(prober.openSockets(), 0);
    }

    // Text that is neither an address nor a name that resolves: unreachable, never "fast".
    void namesThatDoNotResolveAreUnreachable_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("a reserved name") << u"vpn.invalid"_s;
        QTest::newRow("out of range") << u"300.1.1.1"_s;
        QTest::newRow("text after the address") << u"127.0.0.1 x"_s;
    }

    void namesThatDoNotResolveAreUnreachable()
    {
        QFETCH(QString, address);
        LatencyProber prober(settings(closedPort()));
        const auto outcome = runTask(prober.measure(address));
        QVERIFY(outcome.value);
        QCOMPARE(*outcome.value, std::optional<qint64>(-1));
        QCOMPARE(prober.openSockets(), 0);
    }

    void addressesThatCannotBeProbedGiveNoFigure_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("empty") << QString();
    }

    void addressesThatCannotBeProbedGiveNoFigure()
    {
        QFETCH(QString, address);
        LatencyProber prober(settings(closedPort()));
        const auto outcome = runTask(prober.measure(address));
        QVERIFY(outcome.value);
        QCOMPARE(*outcome.value, std::optional<qint64>());
        QCOMPARE(prober.peakOpenSockets(), 0);
    }

    // The time spent waiting for a free place is not part of the figure.
    void waitingForAPlaceIsNotCounted()
    {
        SilentPort silent;
        // Both probes use one port: the silent one first, so the second waits for its place
        // until the first gives up.
        const auto limits = settings(silent.port(), 1);
        LatencyProber slow(limits);
        ProbeBatch batch;
        batch.start(slow, {u"127.0.0.1"_s, u"127.0.0.2"_s});
        QTRY_COMPARE_WITH_TIMEOUT(batch.done, 2, 30000);
        QCOMPARE(*batch.results[0], std::optional<qint64>(-1));
        // 127.0.0.2 on the same port: refused at once, measured from its own start. Had the
        // wait counted, the figure would be the first probe's whole limit: no answer (-1).
        QVERIFY2(isFigure(batch.results[1], limits),
                 QByteArray::number(batch.results[1].value_or(std::nullopt).value_or(-2)));
    }

    // A whole catalogue asked for in one go: nothing begins inside the asking call, and
    // attempts not yet begun when the prober goes never begin.
    void attemptsNotBegunWhenTheProberGoesNeverBegin()
    {
        QTcpServer listening;
        QVERIFY(listening.listen(QHostAddress::LocalHost));
        int connections = 0;
        connect(&listening, &QTcpServer::newConnection, &listening, [&] {
            while (QTcpSocket *socket = listening.nextPendingConnection()) {
                ++connections;
                socket->deleteLater();
            }
        });
        ProbeBatch batch;
        {
            LatencyProber prober(settings(listening.serverPort(), 4));
            batch.start(prober, QStringList(200, u"127.0.0.1"_s));
            QCOMPARE(prober.peakOpenSockets(), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(batch.done, 200, 30000);
        for (const auto &result : batch.results)
            QCOMPARE(*result, std::optional<qint64>());
        // A control probe afterwards reaches the listener: had any of the 200 begun, it would
        // have been queued there before this one.
        LatencyProber control(settings(listening.serverPort()));
        QVERIFY(isFigure(runTask(control.measure(u"127.0.0.1"_s)).value,
                         settings(listening.serverPort())));
        QTRY_VERIFY_WITH_TIMEOUT(connections >= 1, 30000);
        QCOMPARE(connections, 1);
    }

    void atMostTheCapIsOpenAtOnce()
    {
        QTcpServer listening;
        QVERIFY(listening.listen(QHostAddress::Any));
        LatencyProber prober(settings(listening.serverPort(), 3));
        QStringList addresses;
        for (int i = 0; i < 40; ++i)
            addresses.append(i % 2 ? u"127.0.0.1"_s : u"127.0.0.2"_s);
        ProbeBatch batch;
        batch.start(prober, addresses);
        QVERIFY(prober.openSockets() <= 3);
        QTRY_COMPARE_WITH_TIMEOUT(batch.done, 40, 30000);
        QCOMPARE(prober.peakOpenSockets(), 3);
        QCOMPARE(prober.openSockets(), 0);
        for (const auto &result : batch.results)
            QVERIFY(result && result->has_value() && **result >= 0);
    }
};

QTEST_GUILESS_MAIN(TestLatencyProbe)
#include "tst_latency_probe.moc"
