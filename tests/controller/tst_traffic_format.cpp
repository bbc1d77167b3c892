// How traffic and duration are written on the home page and in the tray.

#include "presentation/traffic_format.h"

#include <QLocale>
#include <QTest>

using namespace Qt::StringLiterals;

// Checks the formatter against tables of exact texts: Qt Test runs each test slot once per row of
// the slot with the same name plus _data, and QFETCH picks the values by column name and type.
// Most rows sit on or beside a unit boundary, where rounding or the choice of unit would slip
// first.
class TestTrafficFormat final : public QObject {
    Q_OBJECT

private slots:
    void bytes_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        // The cast is needed: a row value must have exactly its column's type, and a plain int is
        // not a qint64.
        QTest::newRow("zero") << qint64(0) << u"0 B"_s;
        QTest::newRow("negative") << qint64(-5) << u"0 B"_s;
        QTest::newRow("one") << qint64(1) << u"1 B"_s;
        QTest::newRow("just below a KB") << qint64(1023) << u"1023 B"_s;
        QTest::newRow("one KB") << qint64(1024) << u"1.0 KB"_s;
        QTest::newRow("one and a half KB") << qint64(1536) << u"1.5 KB"_s;
        // The unit follows from the raw count, before rounding: 1048575 / 1024 is 1023.999, which
        // one decimal shows as 1024.0, still in KB.
        QTest::newRow("just below a MB") << qint64(1048575) << u"1024.0 KB"_s;
        QTest::newRow("one MB") << qint64(1048576) << u"1.00 MB"_s;
        QTest::newRow("just below a GB") << qint64(1073741823) << u"1024.00 MB"_s;
        QTest::newRow("one GB") << qint64(1073741824) << u"1.00 GB"_s;
        // Casting the first factor makes the product 64-bit; 5 * 1073741824 would overflow an int.
        QTest::newRow("many GB") << qint64(5) * 1073741824 + 536870912 << u"5.50 GB"_s;
    }

    void bytes()
    {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        // A comma-decimal locale must not change the separator.
        QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
        QCOMPARE(TrafficFormat::bytes(count), text);
        QLocale::setDefault(QLocale::c());
    }

    void duration_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << u"00:00:00"_s;
        // Part seconds are cut off, not rounded up.
        QTest::newRow("below a second") << qint64(999) << u"00:00:00"_s;
        QTest::newRow("3661 s") << qint64(3661000) << u"01:01:01"_s;
        QTest::newRow("just below a day") << qint64(86399000) << u"23:59:59"_s;
        // Hours do not roll over into days; the field grows to three digits.
        QTest::newRow("100 hours") << qint64(100) * 3600000 << u"100:00:00"_s;
    }

    void duration()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, text);
        QCOMPARE(TrafficFormat::duration(elapsedMs), text);
    }
};

// Starts a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestTrafficFormat)
#include "tst_traffic_format.moc"
