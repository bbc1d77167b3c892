// The server catalogue: loading with retries, latency probes after each load, and the
// choice of the best server.

#include "controller_test_support.h"
#include "providers/server_catalogue.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString LoadFailedText = u"Could not load servers. Check your connection."_s;

QList<qint64> ids(const QList<VpnServer> &servers)
{
    QList<qint64> list;
    for (const VpnServer &s : servers)
        list.append(s.id());
    return list;
}

} // namespace

class TestVpnCatalogue final : public QObject {
    Q_OBJECT

private slots:
    void firstRequestFailsSecondSucceeds()
    {
        // Declared before the rig: its handlers and listeners use them until the rig is gone.
        int requests = 0;
        QList<bool> loadingSeen;
        ControllerRig rig;
        // A failed connect leaves a text; a load clears it without touching the stage.
        rig.serveDetailReply(3, TestReply::json("{}", 500));
        runTask(rig.vpn->connectToServer(server(3), nullptr));
        QCOMPARE(rig.vpn->stage(), Stage::error);

        const TestReply list = TestReply::json(envelope("[" + serverJson(5) + "]"));
        rig.backend.setHandler("GET", u"/servers.php"_s, [&](const RecordedRequest &) {
            return ++requests == 1 ? TestReply::json("{}", 503) : list;
        });
        QObject::connect(rig.vpn.get(), &VpnProvider::changed, rig.vpn.get(),
                         [&] { loadingSeen.append(rig.vpn->isLoadingServers()); });

        QElapsedTimer clock;
        clock.start();
        runTask(rig.vpn->loadServers());
        // It waited before retrying: a lower bound only, with room for a timer that fires up
        // to 5 % early.
        QVERIFY(clock.elapsed() >= fastTiming().catalogueRetryStep.count() * 9 / 10);
        QCOMPARE(requests, 2);
        QCOMPARE(ids(rig.vpn->servers()), QList<qint64>{5});
        QCOMPARE(rig.vpn->errorMessage(), QString());
        QCOMPARE(rig.vpn->stage(), Stage::error);
        QCOMPARE(loadingSeen.first(), true);
        QCOMPARE(loadingSeen.last(), false);
        QVERIFY(!rig.vpn->isLoadingServers());
    }

    void threeFailuresKeepThePreviousCatalogue()
    {
        int requests = 0;
        ControllerRig rig;
        rig.serveCatalogue({serverJson(5), serverJson(6)});
        runTask(rig.vpn->loadServers());
        QCOMPARE(ids(rig.vpn->servers()), (QList<qint64>{5, 6}));

        rig.backend.setHandler("GET", u"/servers.php"_s, [&](const RecordedRequest &) {
            ++requests;
            return TestReply::json("{}", 502);
        });
        QElapsedTimer clock;
        clock.start();
        runTask(rig.vpn->loadServers());
        // Waits of 1 and 2 steps between the three attempts (a lower bound, as above).
        QVERIFY(clock.elapsed() >= 3 * fastTiming().catalogueRetryStep.count() * 9 / 10);
        QCOMPARE(requests, 3);
        QCOMPARE(rig.vpn->errorMessage(), LoadFailedText);
        QCOMPARE(ids(rig.vpn->servers()), (QList<qint64>{5, 6}));
        QVERIFY(!rig.vpn->isLoadingServers());
    }

    // Probes after a load: a listening port, a refusing one, a server given by a name that
    // resolves (measured like an address) and one whose name does not (unreachable, so its
    // low backend figure cannot make it the best server).
    void probesFillThePings()
    {
        QTcpServer listening;
        QVERIFY(listening.listen(QHostAddress::LocalHost));
        VpnTiming timing = fastTimingWithProductProbes();
        timing.probePort = listening.serverPort();
        ControllerRig rig(timing);
        rig.serveCatalogue({serverJson(5, 3, 20, "127.0.0.1"), serverJson(6, 3, 20, "127.0.0.2"),
                            serverJson(7, 3, 20, "localhost"), serverJson(8, 3, 1, "vpn.invalid")});
        runTask(rig.vpn->loadServers());
        QCOMPARE(rig.vpn->pings().size(), 4);

        const auto measured = [&rig](qint64 id) { return rig.vpn->pings().value(id).has_value(); };
        QTRY_VERIFY_WITH_TIMEOUT(measured(5) && measured(6) && measured(7) && measured(8),
                                 int(timing.probeTimeout.count()) * 5);
        for (const qint64 id : {5, 6, 7}) {
            const qint64 ms = *rig.vpn->pings().value(id);
            QVERIFY2(ms >= 0 && ms < timing.probeNoAnswer.count(), QByteArray::number(ms));
        }
        QCOMPARE(*rig.vpn->pings().value(8), qint64(-1));
        QVERIFY(rig.vpn->bestServer());
        QVERIFY(rig.vpn->bestServer()->id() != 8);

        // Entries of servers that left the catalogue stay.
        rig.serveCatalogue({serverJson(5, 3, 20, "127.0.0.1")});
        runTask(rig.vpn->loadServers());
        QCOMPARE(rig.vpn->pings().size(), 4);
        QVERIFY(rig.vpn->pings().value(6).has_value());
    }

    // A catalogue of thousands, each server at its own loopback address on a refusing port:
    // every server still gets a figure of its own, once.
    void largeCatalogueIsMeasuredInFull()
    {
        constexpr int Count = 2000;
        ControllerRig rig(fastTimingWithProductProbes());
        QList<QByteArray> servers;
        for (int i = 0; i < Count; ++i)
            servers.append(serverJson(i + 1, 3, 20,
                                      "127.0." + QByteArray::number(1 + i / 250) + "." +
                                          QByteArray::number(1 + i % 250)));
        rig.serveCatalogue(servers);
        QHash<qint64, int> results;
        QObject::connect(rig.vpn.get(), &VpnProvider::pingMeasured, rig.vpn.get(),
                         [&](qint64 id) { ++results[id]; });
        runTask(rig.vpn->loadServers());
        QCOMPARE(rig.vpn->servers().size(), Count);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.vpn->isMeasuringPings(), 120000);
        QCOMPARE(results.size(), Count);
        for (int id = 1; id <= Count; ++id) {
            QCOMPARE(results.value(id), 1);
            QVERIFY(rig.vpn->pings().value(id).has_value());
        }
    }

    void bestServer_data()
    {
        QTest::addColumn<QList<VpnServer>>("servers");
        QTest::addColumn<QList<int>>("measured"); // per server: ms, -1, or -2 for "measuring"
        QTest::addColumn<qint64>("best");         // 0: none

        QTest::newRow("lowest measured latency")
            << QList<VpnServer>{server(1), server(2), server(3)} << QList<int>{40, 25, -1}
            << qint64(2);
        QTest::newRow("zero counts as measured")
            << QList<VpnServer>{server(1), server(2)} << QList<int>{0, 25} << qint64(1);
        QTest::newRow("nothing measured: lowest backend ping")
            << QList<VpnServer>{server(1, 3, 80), server(2, 3, 15), server(3, 3, 30)}
            << QList<int>{-2, -1, -2} << qint64(2);
        QTest::newRow("a full server is never best")
            << QList<VpnServer>{server(1, 100, 1), server(2, 3, 50)} << QList<int>{5, 60}
            << qint64(2);
        QTest::newRow("all full") << QList<VpnServer>{server(1, 100), server(2, 150)}
                                  << QList<int>{5, 6} << qint64(0);
        QTest::newRow("empty catalogue") << QList<VpnServer>() << QList<int>() << qint64(0);
    }

    void bestServer()
    {
        QFETCH(QList<VpnServer>, servers);
        QFETCH(QList<int>, measured);
        QFETCH(qint64, best);
        PingTable pings;
        for (qsizetype i = 0; i < servers.size(); ++i) {
            if (measured.at(i) == -2)
                pings.insert(servers.at(i).id(), std::nullopt);
            else
                pings.insert(servers.at(i).id(), measured.at(i));
        }
        const auto result = pickBestServer(servers, pings);
        QCOMPARE(result ? result->id() : qint64(0), best);
    }
};

QTEST_GUILESS_MAIN(TestVpnCatalogue)
#include "tst_vpn_catalogue.moc"
