// Stopping a connection while something is still under way: an install of the tunnel, a
// statistics tick waiting for WireGuard, a usage report waiting for the backend. Also the last
// report of the bytes counted since the previous one, sent when the statistics stop. The
// driver and the backend hold those answers until the test lets them go.

#include "controller_test_support.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// How a connection is stopped: the controller's side of each user action.
enum class Stop { Disconnect, Switch, SignOut, Quit };
// What is still waiting for its answer when the stop comes.
enum class Pending { CounterRead, StateQuery, UsageReport };

QList<QByteArray> reportBodies(const ControllerRig &rig)
{
    QList<QByteArray> bodies;
    for (const RecordedRequest &request : rig.backend.requestsTo("POST", u"/usage_report.php"_s))
        bodies << request.body;
    return bodies;
}

QByteArray reportOf(qint64 bytes)
{
    return R"({"bytes_delta":)" + QByteArray::number(bytes) + "}";
}

// Quit as the tray runs it: the tunnel goes, then the last report may finish.
QCoro::Task<> runStop(Stop stop, VpnProvider *vpn, ApiService *api, SettingsProvider *settings)
{
    switch (stop) {
    case Stop::Disconnect:
        co_await vpn->disconnect();
        break;
    case Stop::Switch:
        co_await vpn->switchServer(server(8), settings);
        break;
    case Stop::SignOut:
        co_await vpn->disconnect();
        co_await api->logout();
        break;
    case Stop::Quit:
        co_await vpn->disconnect();
        co_await vpn->settle();
        break;
    }
}

// Stopped: idle with the tunnel removed once, or, for a switch, connected to server 8.
bool stopped(const ControllerRig &rig, Stop stop)
{
    if (stop == Stop::Switch)
        return rig.vpn->stage() == Stage::connected && rig.vpn->selectedServer() &&
               rig.vpn->selectedServer()->id() == 8;
    return rig.vpn->stage() == Stage::idle && rig.driver.count(u"disconnect"_s) == 1;
}

const QStringList BaseKeys{u"vpn_base_rx"_s, u"vpn_base_tx"_s};
const QByteArray Refused = R"({"success":true,"data":{"allowed":false}})";
const QByteArray Allowed = R"({"success":true,"data":{"allowed":true}})";

void addStopRows()
{
    QTest::newRow("disconnect") << Stop::Disconnect;
    QTest::newRow("switch") << Stop::Switch;
    QTest::newRow("sign-out") << Stop::SignOut;
    QTest::newRow("quit") << Stop::Quit;
}

} // namespace

Q_DECLARE_METATYPE(Stop)
Q_DECLARE_METATYPE(Pending)

class TestVpnStopRaces final : public QObject {
    Q_OBJECT

private slots:
    // The install is still running when the user stops or switches: the removal waits for
    // it, so no tunnel is left up unwatched and the next connect works.
    void stopDuringInstall_data()
    {
        QTest::addColumn<Stop>("stop");
        addStopRows();
    }

    void stopDuringInstall()
    {
        QFETCH(Stop, stop);
        ControllerRig rig;
        rig.serveDetail(7);
        rig.serveDetail(8);
        rig.driver.connectBringsUp = true;
        rig.driver.refuseWhileUp = true;
        rig.driver.connectGate.close();

        auto connecting = rig.vpn->connectToServer(server(7), rig.settings.get());
        QTRY_COMPARE(rig.driver.connectGate.waiting(), 1);
        auto stopping = runStop(stop, rig.vpn.get(), rig.api.get(), rig.settings.get());
        // The stage moves on at once; only the removal waits for the install. A negative
        // check: a removal that did not wait would reach the driver within an event-loop turn
        // or two, well inside ten connect polls.
        QCOMPARE(rig.vpn->stage(), Stage::disconnecting);
        QTest::qWait(int(rig.vpn->timing().connectPollInterval.count()) * 10);
        QCOMPARE(rig.driver.count(u"disconnect"_s), 0);
        QVERIFY(!stopping.isReady());

        rig.driver.connectGate.open();
        QTRY_VERIFY(stopping.isReady());
        QTRY_VERIFY(connecting.isReady());
        QTRY_VERIFY(stopped(rig, stop));
        QCOMPARE(rig.vpn->errorMessage(), QString());
        // The removal came after the install had finished.
        QCOMPARE(rig.driver.count(u"disconnect"_s), 1);
        if (stop == Stop::Switch) {
            // The new tunnel is the one up, and it is watched.
            QCOMPARE(rig.driver.state, TunnelDriver::State::connected);
            QCOMPARE(rig.driver.count(u"connect"_s), 2);
            const int queries = rig.driver.count(u"getState"_s);
            QTRY_VERIFY(rig.driver.count(u"getState"_s) > queries + 1);
            QCOMPARE(rig.vpn->stage(), Stage::connected);
            runTask(rig.vpn->disconnect());
        } else {
            QCOMPARE(rig.driver.state, TunnelDriver::State::disconnected);
            // Nothing was left behind, so the next connect installs without complaint.
            rig.driver.stateScript = {TunnelDriver::State::connected};
            runTask(rig.vpn->connectToServer(server(7), rig.settings.get()));
            QCOMPARE(rig.vpn->errorMessage(), QString());
            QCOMPARE(rig.vpn->stage(), Stage::connected);
            runTask(rig.vpn->disconnect());
        }
        QCOMPARE(rig.driver.state, TunnelDriver::State::disconnected);
        runTask(rig.vpn->settle());
    }

    // Two stops during one install: both wait, the tunnel is removed, nothing throws.
    void twoStopsDuringInstall()
    {
        ControllerRig rig;
        rig.serveDetail(7);
        rig.driver.connectBringsUp = true;
        rig.driver.connectGate.close();
        auto connecting = rig.vpn->connectToServer(server(7), rig.settings.get());
        QTRY_COMPARE(rig.driver.connectGate.waiting(), 1);
        auto first = rig.vpn->disconnect();
        auto second = rig.vpn->disconnect();
        rig.driver.connectGate.open();
        QTRY_VERIFY(first.isReady() && second.isReady() && connecting.isReady());
        QCOMPARE(rig.vpn->stage(), Stage::idle);
        QCOMPARE(rig.driver.state, TunnelDriver::State::disconnected);
        QCOMPARE(rig.driver.installsDone, 1);
    }

    // The bytes counted since the last report are reported once when the statistics stop;
    // the stop does not wait for that report, and its answer changes nothing.
    void finalReport_data()
    {
        QTest::addColumn<Stop>("stop");
        addStopRows();
    }

    void finalReport()
    {
        QFETCH(Stop, stop);
        VpnTiming timing = fastTiming();
        timing.usageReport = std::chrono::hours(1); // only the last report is sent
        ControllerRig rig(timing);
        rig.backend.setReply("POST", u"/usage_report.php"_s,
                             TestReply::held(TestReply::json(Refused)));
        rig.driver.connectBringsUp = true;
        rig.serveDetail(8);
        rig.driver.stats = {100, 50};
        rig.connectUp();
        QTRY_COMPARE(rig.store->integer(u"vpn_base_rx"_s), std::optional<qint64>(100));
        rig.driver.stats = {100 + 700, 50 + 300};
        QTRY_COMPARE(rig.vpn->trafficDown(), u"700 B"_s);

        auto stopping = runStop(stop, rig.vpn.get(), rig.api.get(), rig.settings.get());
        // The stop goes on while the report waits for its answer.
        QTRY_VERIFY(stopped(rig, stop));
        QVERIFY(rig.backend.waitForHeldAnswers(1));
        QCOMPARE(reportBodies(rig), QList<QByteArray>{reportOf(1000)});
        if (stop == Stop::Quit) {
            // A negative check: Quit is still waiting a while after the tunnel went. Only the
            // answer or finalReportWait (10 s here) may end its wait; this looks at a
            // twentieth of that.
            QVERIFY2(!stopping.isReady(), "Quit did not wait for the last report");
            QTest::qWait(int(timing.finalReportWait.count()) / 20);
            QVERIFY2(!stopping.isReady(), "Quit did not wait for the last report");
        }
        QTRY_VERIFY(stop == Stop::Quit || stopping.isReady());

        // "Not allowed" for a session that is over: nothing more happens, and a session
        // started since (the switch's) is left alone.
        rig.backend.releaseHeld();
        QTRY_VERIFY(stopping.isReady());
        runTask(rig.vpn->settle());
        // Negative check: nothing follows the answer over five statistics ticks.
        QTest::qWait(int(timing.statsTick.count()) * 5);
        QVERIFY(stopped(rig, stop));
        QCOMPARE(rig.driver.count(u"disconnect"_s), 1);
        QCOMPARE(reportBodies(rig), QList<QByteArray>{reportOf(1000)});
        if (stop == Stop::Switch)
            runTask(rig.vpn->disconnect());
        runTask(rig.vpn->settle());
    }

    // A tunnel that went away by itself has no counters left to read: no last report.
    void noFinalReportForAVanishedTunnel()
    {
        ControllerRig rig;
        rig.backend.setReply("POST", u"/usage_report.php"_s, TestReply::json(Allowed));
        rig.driver.stats = {100, 50};
        rig.connectUp();
        QTRY_COMPARE(rig.store->integer(u"vpn_base_rx"_s), std::optional<qint64>(100));
        rig.driver.stats = {800, 350};
        QTRY_COMPARE(rig.vpn->trafficDown(), u"700 B"_s);
        rig.driver.state = TunnelDriver::State::disconnected;
        rig.driver.stats = {};
        QTRY_COMPARE(rig.vpn->stage(), Stage::idle);
        runTask(rig.vpn->settle());
        const int before = int(reportBodies(rig).size());
        // Negative check: no report over two report periods.
        QTest::qWait(int(fastTiming().usageReport.count()) * 2);
        QCOMPARE(int(reportBodies(rig).size()), before);
        QCOMPARE(rig.driver.count(u"disconnect"_s), 0);
    }

    // Quit waits for the last report only as long as the report's own time-out.
    void quitWaitsAtMostTheReportTimeOut()
    {
        VpnTiming timing = fastTiming();
        // Quit's own limit out of reach: only the report's time-out can end its wait.
        timing.finalReportWait = std::chrono::hours(1);
        ControllerRig rig(timing);
        ApiTimeouts timeouts;
        timeouts.usageReport = 200ms;
        rig.api->setTimeouts(timeouts);
        rig.backend.setReply("POST", u"/usage_report.php"_s, TestReply::stall());
        rig.driver.stats = {100, 50};
        rig.connectUp();
        QTRY_COMPARE(rig.store->integer(u"vpn_base_rx"_s), std::optional<qint64>(100));
        rig.driver.stats = {150, 50};
        QTRY_COMPARE(rig.vpn->trafficDown(), u"50 B"_s);
        auto quitting = runStop(Stop::Quit, rig.vpn.get(), rig.api.get(), rig.settings.get());
        QTRY_VERIFY_WITH_TIMEOUT(quitting.isReady(), 30000);
        QCOMPARE(rig.vpn->stage(), Stage::idle);
        const qsizetype reports = reportBodies(rig).size();
        QVERIFY(reports >= 1);
        // The report that got no answer is not sent again: a negative check over twice its
        // time-out.
        QTest::qWait(int(timeouts.usageReport.count()) * 2);
        QCOMPARE(reportBodies(rig).size(), reports);
    }

    // A tick or a report still waiting when the connection stops: once it answers, it must
    // not write the finished session's keys back, show its figures, report its bytes again,
    // or stop the session that came after it.
    void stopWhilePending_data()
    {
        QTest::addColumn<Pending>("pending");
        QTest::addColumn<Stop>("stop");
        for (const auto &[pending, name] : {std::pair{Pending::CounterRead, "counter read"},
                                            std::pair{Pending::StateQuery, "state query"},
                                            std::pair{Pending::UsageReport, "usage report"}}) {
            for (const auto &[stop, stopName] :
                 {std::pair{Stop::Disconnect, "disconnect"}, std::pair{Stop::Switch, "switch"},
                  std::pair{Stop::SignOut, "sign-out"}, std::pair{Stop::Quit, "quit"}})
                QTest::newRow(qPrintable(QStringLiteral("%1 during a %2")
                                             .arg(QLatin1String(stopName), QLatin1String(name))))
                    << pending << stop;
        }
    }

    void stopWhilePending()
    {
        QFETCH(Pending, pending);
        QFETCH(Stop, stop);
        ControllerRig rig;
        rig.serveDetail(8);
        rig.driver.connectBringsUp = true;
        rig.backend.setReply("POST", u"/usage_report.php"_s,
                             pending == Pending::UsageReport
                                 ? TestReply::held(TestReply::json(Refused))
                                 : TestReply::json(Allowed));
        int stale = 0;

        if (pending == Pending::CounterRead) {
            // No base yet: a late reading would take one and store it.
            rig.connectUp();
            rig.driver.statsGate.close();
            QTRY_VERIFY(rig.driver.statsGate.waiting() >= 2);
            stale = rig.driver.statsGate.waiting();
        } else {
            rig.driver.stats = {100, 50};
            rig.connectUp();
            QTRY_COMPARE(rig.store->integer(u"vpn_base_rx"_s), std::optional<qint64>(100));
            if (pending == Pending::StateQuery) {
                rig.driver.stateGate.close();
                QTRY_VERIFY(rig.driver.stateGate.waiting() >= 2);
                stale = rig.driver.stateGate.waiting();
            } else {
                rig.driver.stats = {100 + 700, 50 + 300};
                QTRY_COMPARE(rig.backend.heldAnswers(), 1);
                QCOMPARE(reportBodies(rig), QList<QByteArray>{reportOf(1000)});
                rig.driver.stats = {100 + 850, 50 + 350}; // 200 more, not reported yet
                QTRY_COMPARE(rig.vpn->trafficUp(), u"350 B"_s);
            }
        }

        auto stopping = runStop(stop, rig.vpn.get(), rig.api.get(), rig.settings.get());
        if (pending == Pending::StateQuery && stop == Stop::Switch) {
            // The new connect's poll is the newest waiting query: it goes, the stale wait.
            QTRY_COMPARE(rig.driver.stateGate.waiting(), stale + 1);
            rig.driver.stateGate.releaseLast();
        }
        QTRY_VERIFY(stopped(rig, stop));
        const auto sinceAfterStop = rig.store->integer(u"vpn_connected_since"_s);

        // The stale answers arrive now.
        switch (pending) {
        case Pending::CounterRead:
            rig.driver.heldStatsAnswer = TunnelStats{5000, 3000};
            for (int i = 0; i < stale; ++i)
                rig.driver.statsGate.releaseFirst();
            QTRY_VERIFY(rig.driver.statsGate.resumed() >= stale);
            rig.driver.heldStatsAnswer.reset();
            rig.driver.statsGate.open();
            break;
        case Pending::StateQuery:
            // As the old tunnel was seen: gone while switching, else still up.
            rig.driver.heldStateAnswer = stop == Stop::Switch ? TunnelDriver::State::disconnected
                                                              : TunnelDriver::State::connected;
            rig.driver.stats = {5000, 3000};
            for (int i = 0; i < stale; ++i)
                rig.driver.stateGate.releaseFirst();
            QTRY_VERIFY(rig.driver.stateGate.resumed() >= stale);
            rig.driver.heldStateAnswer.reset();
            rig.driver.stateGate.open();
            break;
        case Pending::UsageReport:
            QTRY_COMPARE(rig.backend.heldAnswers(), 2);
            rig.backend.releaseHeld();
            break;
        }
        QTRY_VERIFY(stopping.isReady());
        runTask(rig.vpn->settle());
        // Negative check: the stale answers change nothing over five statistics ticks.
        QTest::qWait(int(fastTiming().statsTick.count()) * 5);

        QVERIFY(stopped(rig, stop));
        QCOMPARE(rig.driver.count(u"disconnect"_s), 1);
        QCOMPARE(rig.vpn->errorMessage(), QString());
        if (stop == Stop::Switch) {
            // The new session keeps its own start and figures.
            QCOMPARE(rig.store->integer(u"vpn_connected_since"_s), sinceAfterStop);
            if (pending == Pending::CounterRead)
                for (const QString &key : BaseKeys)
                    QVERIFY2(!rig.store->contains(key), qPrintable(key));
        } else {
            for (const QString &key : BaseKeys + QStringList{u"vpn_connected_since"_s})
                QVERIFY2(!rig.store->contains(key), qPrintable(key));
            QCOMPARE(rig.vpn->trafficDown(), u"0 B"_s);
            QCOMPARE(rig.vpn->trafficUp(), u"0 B"_s);
        }
        if (pending == Pending::UsageReport) {
            // The periodic report, then only what came after it; neither sent twice.
            QCOMPARE(reportBodies(rig), (QList<QByteArray>{reportOf(1000), reportOf(200)}));
        } else {
            QCOMPARE(reportBodies(rig), QList<QByteArray>());
        }
        if (stop == Stop::Switch)
            runTask(rig.vpn->disconnect());
        runTask(rig.vpn->settle());
    }
};

QTEST_GUILESS_MAIN(TestVpnStopRaces)
#include "tst_vpn_stop_races.moc"
