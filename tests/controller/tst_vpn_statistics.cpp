// The running connection's figures and data-usage reports: byte bases taken at the first
// non-zero reading, reports of the bytes moved since the last one, the data-limit stop, and a
// tunnel that disappears from outside.

#include "controller_test_support.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QStringList SessionKeys{u"vpn_connected_since"_s, u"vpn_base_rx"_s, u"vpn_base_tx"_s,
                              u"vpn_last_reported_rx"_s, u"vpn_last_reported_tx"_s};

int usageReports(const ControllerRig &rig)
{
    return int(rig.backend.requestsTo("POST", u"/usage_report.php"_s).size());
}

// A connection whose bases were taken at rx 100, tx 50.
void connectWithBases(ControllerRig &rig)
{
    rig.driver.stats = {100, 50};
    rig.connectUp();
    QTRY_COMPARE(rig.store->integer(u"vpn_base_rx"_s), std::optional<qint64>(100));
}

} // namespace

Q_DECLARE_METATYPE(TestReply)

class TestVpnStatistics final : public QObject {
    Q_OBJECT

private slots:
    void basesTakenAtFirstNonZeroReading()
    {
        ControllerRig rig;
        rig.connectUp();
        const int ticks = rig.driver.count(u"getStats"_s);
        QTRY_VERIFY(rig.driver.count(u"getStats"_s) >= ticks + 2);
        QVERIFY(!rig.store->contains(u"vpn_base_rx"_s));

        rig.driver.stats = {100, 50};
        QTRY_COMPARE(rig.store->integer(u"vpn_base_rx"_s), std::optional<qint64>(100));
        QCOMPARE(rig.store->integer(u"vpn_base_tx"_s), std::optional<qint64>(50));
        QCOMPARE(rig.store->integer(u"vpn_last_reported_rx"_s), std::optional<qint64>(100));
        QCOMPARE(rig.store->integer(u"vpn_last_reported_tx"_s), std::optional<qint64>(50));
        QCOMPARE(rig.vpn->trafficDown(), u"0 B"_s);

        rig.driver.stats = {100 + 2048, 50 + 1024};
        QTRY_COMPARE(rig.vpn->trafficDown(), u"2.0 KB"_s);
        QCOMPARE(rig.vpn->trafficUp(), u"1.0 KB"_s);
        // A reading below the base (a failed query reads 0) shows 0, not a negative figure.
        rig.driver.stats = {0, 0};
        QTRY_COMPARE(rig.vpn->trafficDown(), u"0 B"_s);
        QCOMPARE(rig.store->integer(u"vpn_base_rx"_s), std::optional<qint64>(100));
    }

    void reportsBytesMovedSinceTheLastReport()
    {
        ControllerRig rig;
        rig.backend.setReply("POST", u"/usage_report.php"_s,
                             TestReply::json(R"({"success":true,"data":{"allowed":true}})"));
        connectWithBases(rig);
        // Nothing moved: nothing is sent. A negative check, over three report periods.
        QTest::qWait(int(fastTiming().usageReport.count()) * 3);
        QCOMPARE(usageReports(rig), 0);

        rig.driver.stats = {100 + 700, 50 + 300};
        QVERIFY(rig.backend.waitForRequestsTo("POST", u"/usage_report.php"_s, 1));
        QCOMPARE(usageReports(rig), 1);
        QCOMPARE(rig.backend.requestsTo("POST", u"/usage_report.php"_s).first().body,
                 QByteArray(R"({"bytes_delta":1000})"));
        QCOMPARE(rig.store->integer(u"vpn_last_reported_rx"_s), std::optional<qint64>(800));
        QCOMPARE(rig.store->integer(u"vpn_last_reported_tx"_s), std::optional<qint64>(350));
        // Negative check: the same bytes are not reported again in the next three periods.
        QTest::qWait(int(fastTiming().usageReport.count()) * 3);
        QCOMPARE(usageReports(rig), 1);
    }

    void usageReply_data()
    {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<bool>("stops");
        QTest::newRow("allowed false")
            << TestReply::json(R"({"success":true,"data":{"allowed":false}})") << true;
        QTest::newRow("allowed false without a data wrapper")
            << TestReply::json(R"({"success":false,"allowed":false})") << true;
        QTest::newRow("allowed true")
            << TestReply::json(R"({"success":true,"data":{"allowed":true}})") << false;
        QTest::newRow("no allowed member")
            << TestReply::json(R"({"success":true,"data":{}})") << false;
        QTest::newRow("allowed as text")
            << TestReply::json(R"({"data":{"allowed":"false"}})") << false;
        QTest::newRow("request times out") << TestReply::stall() << false;
        QTest::newRow("reply is not JSON") << TestReply::json("<html>", 502) << false;
    }

    void usageReply()
    {
        QFETCH(TestReply, reply);
        QFETCH(bool, stops);
        ControllerRig rig;
        // The product's report time-out, except for the row about the time-out: a short one
        // on a loaded machine can end a report before it reaches the backend or its answer
        // is read.
        const bool stalls = reply.mode == TestReply::Mode::Stall;
        ApiTimeouts timeouts;
        if (stalls)
            timeouts.usageReport = 1s;
        rig.api->setTimeouts(timeouts);
        rig.backend.setReply("POST", u"/usage_report.php"_s, reply);
        connectWithBases(rig);
        rig.stages.clear();
        rig.driver.stats = {100 + 700, 50 + 300};
        QVERIFY(rig.backend.waitForRequestsTo("POST", u"/usage_report.php"_s, 1));
        QCOMPARE(usageReports(rig), 1);

        if (stops) {
            QTRY_COMPARE(rig.vpn->stage(), Stage::idle);
            QCOMPARE(rig.driver.count(u"disconnect"_s), 1);
            QVERIFY(rig.stages.contains(Stage::disconnecting));
            QCOMPARE(rig.vpn->errorMessage(), QString());
        } else {
            // Negative check: a report period after the answer was sent (after the time-out
            // for a stalled report), it has changed nothing.
            QTest::qWait(int((stalls ? timeouts.usageReport : 0ms).count() +
                             fastTiming().usageReport.count()));
            QCOMPARE(rig.vpn->stage(), Stage::connected);
            QCOMPARE(rig.driver.count(u"disconnect"_s), 0);
        }
        // A failed report is not sent again: a negative check over two report periods.
        QTest::qWait(int(fastTiming().usageReport.count()) * 2);
        QCOMPARE(usageReports(rig), 1);
    }

    void tunnelRemovedFromOutside()
    {
        ControllerRig rig;
        connectWithBases(rig);
        rig.driver.stats = {5000, 3000};
        QTRY_COMPARE(rig.vpn->trafficUp(), u"2.9 KB"_s);

        rig.stages.clear();
        rig.driver.state = TunnelDriver::State::disconnected;
        QTRY_COMPARE(rig.vpn->stage(), Stage::idle);
        QCOMPARE(rig.stages, QList<Stage>{Stage::idle});
        QCOMPARE(rig.vpn->trafficUp(), u"0 B"_s);
        QCOMPARE(rig.vpn->trafficDown(), u"0 B"_s);
        QCOMPARE(rig.vpn->duration(), u"00:00:00"_s);
        for (const QString &key : SessionKeys)
            QVERIFY2(!rig.store->contains(key), qPrintable(key));
        // A tunnel that went down by itself is not removed, and nothing reconnects.
        QCOMPARE(rig.driver.count(u"disconnect"_s), 0);
        const int reads = rig.driver.count(u"getStats"_s);
        // Negative check: no statistics tick reads the counters in the next four periods.
        QTest::qWait(int(fastTiming().statsTick.count()) * 4);
        QCOMPARE(rig.driver.count(u"getStats"_s), reads);
        QCOMPARE(rig.vpn->stage(), Stage::idle);
    }

    // Re-attaching with what an earlier run stored (or an earlier version did not store).
    void reattachCounters_data()
    {
        QTest::addColumn<bool>("withBases");
        QTest::addColumn<bool>("withReportCounters");
        QTest::addColumn<QString>("trafficDown"); // counter 9192, base 1000
        QTest::addColumn<QByteArray>("report");
        QTest::newRow("bases and report counters")
            << true << true << u"8.0 KB"_s << QByteArray(R"({"bytes_delta":1192})");
        QTest::newRow("bases only: counted from the bases")
            << true << false << u"8.0 KB"_s << QByteArray(R"({"bytes_delta":8192})");
        QTest::newRow("no bases: taken afresh") << false << false << u"0 B"_s << QByteArray();
    }

    void reattachCounters()
    {
        QFETCH(bool, withBases);
        QFETCH(bool, withReportCounters);
        QFETCH(QString, trafficDown);
        QFETCH(QByteArray, report);
        ControllerRig rig;
        if (withBases) {
            rig.store->setInteger(u"vpn_base_rx"_s, 1000);
            rig.store->setInteger(u"vpn_base_tx"_s, 0);
        }
        if (withReportCounters) {
            rig.store->setInteger(u"vpn_last_reported_rx"_s, 8000);
            rig.store->setInteger(u"vpn_last_reported_tx"_s, 0);
        }
        rig.backend.setReply("POST", u"/usage_report.php"_s,
                             TestReply::json(R"({"success":true,"data":{"allowed":true}})"));
        rig.driver.state = TunnelDriver::State::connected;
        rig.driver.stats = {9192, 0};
        runTask(rig.vpn->initialize());

        QTRY_VERIFY(rig.driver.count(u"getStats"_s) >= 2);
        QCOMPARE(rig.vpn->trafficDown(), trafficDown);
        if (!report.isEmpty())
            QVERIFY(rig.backend.waitForRequestsTo("POST", u"/usage_report.php"_s, 1));
        // Negative check: no (further) report over two report periods.
        QTest::qWait(int(fastTiming().usageReport.count()) * 2);
        if (report.isEmpty()) {
            QCOMPARE(usageReports(rig), 0);
            QCOMPARE(rig.store->integer(u"vpn_base_rx"_s), std::optional<qint64>(9192));
        } else {
            QCOMPARE(usageReports(rig), 1);
            QCOMPARE(rig.backend.requestsTo("POST", u"/usage_report.php"_s).first().body, report);
        }
    }
};

QTEST_GUILESS_MAIN(TestVpnStatistics)
#include "tst_vpn_statistics.moc"
