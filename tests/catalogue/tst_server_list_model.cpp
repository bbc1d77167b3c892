// The list model behind the servers page and the server list screen, on the real controller:
// a probe result redraws its own row only, the best server follows every probe as the
// controller would pick it, the search filters in the model, and a change of selection or
// stage refreshes only the tiles' flags.

#include "controller/controller_test_support.h"
#include "screens/server_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The tile's spoken name holds its latency or its badge, so it changes with either.
const QList<int> PingRoles = {ServerListModel::PingTextRole, ServerListModel::PingColorRole,
                              ServerListModel::PingSpinnerRole,
                              ServerListModel::AccessibleNameRole};
// The tests compare these lists with the roles carried by dataChanged as whole lists, so the order
// of the roles counts as well as their presence. A role added to the model's notification must be
// added here in the same place.
const QList<int> FlagRoles = {ServerListModel::SelectedRole,  ServerListModel::ActiveRole,
                              ServerListModel::LockedRole,    ServerListModel::DimmedRole,
                              ServerListModel::TapActionRole, ServerListModel::AccessibleNameRole};

// Builds one catalogue entry as JSON text. Name, city and address are pasted in without escaping,
// so they must not hold quotes or backslashes. The defaults give a server with free places and a
// loopback address that can be probed; an empty address leaves it without a measurement.
QByteArray namedServer(qint64 id, const QByteArray &name, const QByteArray &city, qint64 users = 3,
                       qint64 ping = 20, const QByteArray &ip = "127.0.0.1")
{
    return R"({"id":)" + QByteArray::number(id) + R"(,"name":")" + name +
           R"(","country":"Spain","country_code":"es","city":")" + city + R"(","ip_address":")" +
           ip + R"(","port":51820,"protocol":"udp","ping":)" + QByteArray::number(ping) +
           R"(,"load":10,"is_premium":false,"connected_users":)" + QByteArray::number(users) + "}";
}

} // namespace

// Each test builds its own rig and model, so nothing carries over between them. The rig is
// declared before the model throughout, so the model is destroyed first, while the controller it
// was given still exists.
class TestServerListModel final : public QObject {
    Q_OBJECT

private slots:
    void probeResultsRedrawTheirOwnRowOnly()
    {
        ControllerRig rig;
        // 120 servers: every seventh full, every eleventh with no usable address (its probe
        // never writes a figure), backend figures in a different order from the catalogue.
        QList<QByteArray> servers;
        // The backend figure for id 1 is 37, for id 2 it is 74 and for id 3 it is 111 % 90 = 21,
        // so catalogue order says nothing about which server is best. Id 77 is both full and
        // without an address.
        for (int id = 1; id <= 120; ++id)
            servers.append(namedServer(id, "S" + QByteArray::number(id), "Madrid",
                                       id % 7 == 0 ? 100 : 5, (id * 37) % 90,
                                       id % 11 == 0 ? "" : "127.0.0.1"));
        rig.serveCatalogue(servers);

        ServerListModel model;
        // The tester listens to the model's signals and fails the test if rows, indexes or change
        // notifications break the item model contract.
        QAbstractItemModelTester tester(&model);
        model.setVpn(rig.vpn.get());
        QCOMPARE(model.count(), 0);
        QVERIFY(model.catalogueEmpty());

        // The spies start after the controller is attached, so they count only what the load and
        // the probes cause.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QList<qint64> measured;
        int bestMismatches = 0;
        // Connected after the model: the model has seen each result when this runs.
        connect(rig.vpn.get(), &VpnProvider::pingMeasured, this, [&](qint64 id) {
            // The ids are kept in order of arrival, so entry i here belongs to the i-th
            // dataChanged recorded by the spy.
            measured.append(id);
            const auto expected = rig.vpn->bestServer();
            const auto got = model.best();
            // Two empty answers count as agreement. The ids are compared only when both sides hold
            // a server, which keeps the dereferences valid.
            if (expected.has_value() != got.has_value() ||
                (expected && expected->id() != got->id()))
                ++bestMismatches;
        });

        runTask(rig.vpn->loadServers());
        // The counts below hold only when no more results can arrive, so the test waits up to five
        // seconds for measuring to end. The lambda above also refers to local variables, which
        // must outlive the last result.
        QVERIFY(QTest::qWaitFor([&] { return !rig.vpn->isMeasuringPings(); }, 5000));

        QCOMPARE(resets.count(), 1); // the new catalogue, once
        QCOMPARE(model.count(), 120);
        QVERIFY(!model.catalogueEmpty());
        // Integer division gives 120 / 11 = 10 servers without an address, so 110 results are
        // expected.
        QCOMPARE(measured.size(), 120 - 120 / 11);
        QCOMPARE(bestMismatches, 0);
        QCOMPARE(model.best()->id(), rig.vpn->bestServer()->id());

        // One single-row change per result, on that server's row, with the latency roles.
        QCOMPARE(changes.count(), measured.size());
        for (int i = 0; i < changes.count(); ++i) {
            // The recorded arguments follow the signal's signature: first index, last index, then
            // the list of roles.
            const auto from = changes.at(i).at(0).value<QModelIndex>();
            const auto to = changes.at(i).at(1).value<QModelIndex>();
            QCOMPARE(from.row(), to.row());
            QCOMPARE(from.row(), model.rowOf(measured.at(i)));
            QCOMPARE(changes.at(i).at(2).value<QList<int>>(), PingRoles);
        }

        // Figures as the servers page shows them: "Nms" measured, "..." never measured.
        const QModelIndex probed = model.index(model.rowOf(1));
        QVERIFY(probed.data(ServerListModel::PingTextRole).toString().endsWith(u"ms"_s));
        // Id 11 has a backend figure of 407 % 90 = 47 but no address. The dots show that the tile
        // does not put the backend figure in place of a measurement.
        const QModelIndex unmeasured = model.index(model.rowOf(11));
        QCOMPARE(unmeasured.data(ServerListModel::PingTextRole).toString(), u"..."_s);
    }

    void aRepeatedIdRedrawsEachOfItsRows_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QList<int>>("rows"); // the listed rows of id 5
        // Catalogue: 5 Madrid, 6 Paris, 5 Paris, 7 Madrid, 5 Madrid.
        QTest::newRow("all listed") << QString() << QList<int>{0, 2, 4};
        // The search keeps catalogue indices 0, 3 and 4, which become rows 0, 1 and 2. Id 5 is
        // then in rows 0 and 2, so a model that used catalogue indices as rows would redraw the
        // wrong tiles.
        QTest::newRow("rows are not catalogue indices") << u"madrid"_s << QList<int>{0, 2};
        // Catalogue indices 1 and 2 are listed as rows 0 and 1, and only the second of them is id
        // 5.
        QTest::newRow("one of three listed") << u"paris"_s << QList<int>{1};
        QTest::newRow("none listed") << u"zzz"_s << QList<int>{};
    }
    void aRepeatedIdRedrawsEachOfItsRows()
    {
        QFETCH(QString, search);
        QFETCH(QList<int>, rows);
        ControllerRig rig;
        rig.serveCatalogue({namedServer(5, "A", "Madrid"), namedServer(6, "B", "Paris"),
                            namedServer(5, "C", "Paris"), namedServer(7, "D", "Madrid"),
                            namedServer(5, "E", "Madrid")});
        ServerListModel model;
        QAbstractItemModelTester tester(&model);
        model.setVpn(rig.vpn.get());
        // The search is set before the load, so the filter is already in force when the catalogue
        // and the probe results arrive.
        model.setSearchText(search);
        QList<int> redrawn;
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &from, const QModelIndex &to) {
                    QCOMPARE(from.row(), to.row());
                    // Probes of ids 6 and 7 redraw rows too, so the id is read back from the row
                    // to leave those out.
                    if (model.index(from.row()).data(ServerListModel::ServerIdRole) == 5)
                        redrawn.append(from.row());
                });
        runTask(rig.vpn->loadServers());
        QVERIFY(QTest::qWaitFor([&] { return !rig.vpn->isMeasuringPings(); }, 5000));
        // With a repeated id, rowOf gives the first listed row, and -1 when the search hides them
        // all.
        QCOMPARE(model.rowOf(5), rows.isEmpty() ? -1 : rows.first());
        // Three probes of id 5 (one per catalogue entry), each redrawing every listed row.
        QList<int> expected;
        // A probe counts even if its own catalogue entry is filtered out: with "paris" only row 1
        // is listed, yet it is redrawn three times, giving 1, 1, 1. With everything listed there
        // are nine redraws.
        for (int probe = 0; probe < 3; ++probe)
            expected += rows;
        // Results may arrive in any order, so both lists are sorted and only the number of redraws
        // per row is compared.
        std::sort(redrawn.begin(), redrawn.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(redrawn, expected);
    }

    void bestFallsBackToBackendFigures()
    {
        ControllerRig rig;
        // Nothing can be measured: the backend's lowest figure among servers not full wins.
        rig.serveCatalogue({namedServer(1, "A", "Madrid", 5, 40, ""),
                            namedServer(2, "B", "Paris", 100, 1, ""),
                            namedServer(3, "C", "", 5, 12, "")});
        ServerListModel model;
        // The strings object takes the model as its parent, so it is deleted together with the
        // model.
        model.setStrings(new AppStrings(&model));
        model.setVpn(rig.vpn.get());
        QVERIFY(!model.hasBest());
        QCOMPARE(model.bestSubtitle(), u"Measuring latency..."_s);
        runTask(rig.vpn->loadServers());
        QVERIFY(model.hasBest());
        // Server 2 has the lowest figure, 1, but is full. Between the other two, 12 beats 40, so
        // server 3 is chosen.
        QCOMPARE(model.best()->id(), 3);
        // Server 3 has an empty city, so the subtitle is made from its name and its country.
        QCOMPARE(model.bestSubtitle(), u"C · Spain"_s);
        // The spinner still runs because the choice rests on a backend figure, not a measurement,
        // but the tile can already be tapped.
        QVERIFY(model.bestSpinner());
        QVERIFY(model.bestTappable());
    }

    void searchFiltersInTheModel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::newRow("empty") << QString() << QList<qint64>{1, 2, 3};
        QTest::newRow("city in capitals") << u"PARIS"_s << QList<qint64>{2};
        QTest::newRow("inside a word") << u"adri"_s << QList<qint64>{1};
        QTest::newRow("country matches all") << u"spa"_s << QList<qint64>{1, 2, 3};
        // The trailing space is part of the search text, and "Paris" does not contain "paris ", so
        // nothing is listed.
        QTest::newRow("untrimmed") << u"paris "_s << QList<qint64>{};
        QTest::newRow("no match") << u"zzz"_s << QList<qint64>{};
    }
    void searchFiltersInTheModel()
    {
        QFETCH(QString, text);
        QFETCH(QList<qint64>, ids);
        ControllerRig rig;
        rig.serveCatalogue({namedServer(1, "Alpha", "Madrid"), namedServer(2, "Beta", "Paris"),
                            namedServer(3, "Gamma", "")});
        runTask(rig.vpn->loadServers());
        ServerListModel model;
        QAbstractItemModelTester tester(&model);
        // The catalogue is loaded before the model gets the controller, so here the rows come from
        // attaching and not from a later notification. The spy below is created afterwards and
        // sees only the search.
        model.setVpn(rig.vpn.get());
        QSignalSpy counts(&model, &ServerListModel::countChanged);
        model.setSearchText(text);
        QList<qint64> listed;
        for (int row = 0; row < model.rowCount(); ++row)
            listed.append(model.index(row).data(ServerListModel::ServerIdRole).toLongLong());
        QCOMPARE(listed, ids);
        // countChanged follows the number of rows, not the text: a search that still lists all
        // three servers emits nothing, while going from three rows to one or none emits once.
        QCOMPARE(counts.count(), ids.size() == 3 ? 0 : 1);
        // The best tile does not depend on the search.
        QVERIFY(model.hasBest());
    }

    void selectionAndStageRefreshOnlyTheFlags()
    {
        ControllerRig rig;
        rig.serveCatalogue({serverJson(7), serverJson(8), serverJson(9, 100)});
        runTask(rig.vpn->loadServers());
        // Probes must be over before the spies exist, or their latency changes would be counted
        // among the flag changes.
        QVERIFY(QTest::qWaitFor([&] { return !rig.vpn->isMeasuringPings(); }, 5000));
        ServerListModel model;
        model.setVpn(rig.vpn.get());
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        // The row is looked up by id on each call, so the checks do not depend on where a server
        // is listed.
        const auto flag = [&](qint64 id, ServerListModel::Role role) {
            return model.index(model.rowOf(id)).data(role);
        };
        QCOMPARE(flag(9, ServerListModel::DimmedRole).toBool(), true);
        QCOMPARE(flag(9, ServerListModel::TapActionRole).value<ServerListModel::TapAction>(),
                 ServerListModel::TapAction::NoAction);

        rig.vpn->selectServer(server(7));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(2).value<QList<int>>(), FlagRoles);
        QCOMPARE(flag(7, ServerListModel::SelectedRole).toBool(), true);
        QCOMPARE(flag(7, ServerListModel::ActiveRole).toBool(), false);
        // A server that is selected but not connected can still be chosen by a tap; selecting
        // alone does not make it active.
        QCOMPARE(flag(7, ServerListModel::TapActionRole).value<ServerListModel::TapAction>(),
                 ServerListModel::TapAction::Choose);

        // Notifications that change nothing the tiles show leave the rows alone.
        rig.vpn->clearError();
        QCOMPARE(changes.count(), 1);

        rig.connectUp(7);
        QCOMPARE(flag(7, ServerListModel::ActiveRole).toBool(), true);
        QCOMPARE(flag(7, ServerListModel::TapActionRole).value<ServerListModel::TapAction>(),
                 ServerListModel::TapAction::NoAction);
        // The connected server ignores taps just as the full server 9 does, but unlike server 9 it
        // is not dimmed.
        QCOMPARE(flag(7, ServerListModel::DimmedRole).toBool(), false);
        // Connecting passes through several steps, so the number of changes is left open; what
        // matters is that none of them carries other roles.
        for (const auto &change : changes)
            QCOMPARE(change.at(2).value<QList<int>>(), FlagRoles);
        QCOMPARE(resets.count(), 0);
        // Which server is best depends on measured times, so the expected value is worked out from
        // the current best instead of being fixed.
        QCOMPARE(model.bestActive(), model.best()->id() == 7);
        runTask(rig.vpn->disconnect());
    }

    void emptyCatalogueMessage()
    {
        ControllerRig rig;
        // The catalogue request is answered with status 503, which makes the load fail and leaves
        // the model without rows.
        rig.catalogueReply = TestReply::json("{}", 503);
        rig.installDetailHandler();
        ServerListModel model;
        model.setStrings(new AppStrings(&model));
        model.setVpn(rig.vpn.get());
        // Before any load has failed, an empty list gets the neutral message; the connection
        // message further down appears only after the error.
        QCOMPARE(model.emptyMessage(), u"No servers available."_s);
        QSignalSpy status(&model, &ServerListModel::statusChanged);
        runTask(rig.vpn->loadServers());
        QVERIFY(model.catalogueEmpty());
        QVERIFY(!model.loading());
        QCOMPARE(model.emptyMessage(), u"Could not load servers. Check your connection."_s);
        // Loading on, then off with the error: not once per controller notification.
        QCOMPARE(status.count(), 2);
    }

    void connectToSwitchesWhileUp_data()
    {
        QTest::addColumn<bool>("up");
        QTest::newRow("idle: select and connect") << false;
        QTest::newRow("connected: switch") << true;
    }
    void connectToSwitchesWhileUp()
    {
        QFETCH(bool, up);
        ControllerRig rig;
        rig.serveDetail(8);
        if (up)
            rig.connectUp(7);
        rig.driver.connectBringsUp = true;
        // Bringing server 7 up may already have recorded calls, so only the difference from this
        // point is checked.
        const int removalsBefore = rig.driver.count(u"disconnect"_s);
        ServerListModel model;
        model.setVpn(rig.vpn.get());
        model.connectTo(server(8), rig.settings.get());
        // Idle: selected at once, before anything is awaited.
        if (!up)
            QCOMPARE(rig.vpn->selectedServer() ? rig.vpn->selectedServer()->id() : 0, 8);
        QVERIFY(QTest::qWaitFor(
            [&] {
                // When starting connected, the stage alone may already match at once, so the id
                // shows that the switch took place. The stage is tested first because the selected
                // server is dereferenced after it.
                return rig.vpn->stage() == Stage::connected && rig.vpn->selectedServer()->id() == 8;
            },
            5000));
        // A switch takes the old connection down exactly once, while connecting from idle has
        // nothing to take down.
        QCOMPARE(rig.driver.count(u"disconnect"_s) - removalsBefore, up ? 1 : 0);
        runTask(rig.vpn->disconnect());
    }
};

// The guiless main runs the tests on a QCoreApplication, which is enough because the model is read
// through its data and no view is created. The moc file is included after the class because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestServerListModel)
#include "tst_server_list_model.moc"
