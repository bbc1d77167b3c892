#include "screens/asset_image.h"
#include "screens/rounded_image.h"

#include <QFile>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The client's own images are read without the image plugins: a reader that finds the format
// out loads every installed plugin (and the SVG and JPEG libraries behind them) for the rest
// of the run. The process of this test reads and draws them, then looks at what it mapped.
class TestAssetImage : public QObject {
    Q_OBJECT

private slots:
    void readsByTheNamesFormat_data();
    void readsByTheNamesFormat();
    void roundedImageDrawsTheLogo();
    void noImagePluginWasLoaded();
};

void TestAssetImage::readsByTheNamesFormat_data()
{
    QTest::addColumn<QString>("name");  // in a temporary folder; empty: the logo resource
    QTest::addColumn<QSize>("request"); // invalid: the file's own size
    QTest::addColumn<QSize>("size");    // invalid: null image

    QTest::newRow("the logo") << QString() << QSize() << QSize(512, 512);
    QTest::newRow("the logo at 30 pixels") << QString() << QSize(30, 30) << QSize(30, 30);
    QTest::newRow("a PNG file") << u"copy.png"_s << QSize() << QSize(512, 512);
    QTest::newRow("upper-case suffix") << u"COPY.PNG"_s << QSize() << QSize(512, 512);
    // The format is the name's, never guessed from the content.
    QTest::newRow("no suffix") << u"copy"_s << QSize() << QSize();
    QTest::newRow("missing file") << u"missing.png"_s << QSize() << QSize();
}

void TestAssetImage::readsByTheNamesFormat()
{
    QFETCH(QString, name);
    QFETCH(QSize, request);
    QFETCH(QSize, size);
    const QString logo = u":/Velmora/assets/logo.png"_s;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString path = logo;
    if (!name.isEmpty()) {
        path = folder.filePath(name);
        if (!name.startsWith(u"missing"_s)) {
            QFile::remove(path);
            QVERIFY(QFile::copy(logo, path));
        }
    }
    const QImage image = readAssetImage(path, request);
    if (!size.isValid()) {
        QVERIFY(image.isNull());
        return;
    }
    QCOMPARE(image.size(), size);
    QVERIFY(image.pixelColor(size.width() / 2, size.height() / 2).alpha() > 0);
}

void TestAssetImage::roundedImageDrawsTheLogo()
{
    QQuickWindow window;
    window.resize(60, 60);
    window.setColor(Qt::black);
    RoundedImage logo(window.contentItem());
    logo.setSize(QSizeF(60, 60));
    logo.setRadius(0);
    logo.setSource(QUrl(u"qrc:/Velmora/assets/logo.png"_s));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage drawn = window.grabWindow();
    QVERIFY(!drawn.isNull());
    // The mark is drawn over the black window: its middle is not black.
    const QColor middle = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
    QVERIFY2(middle != QColor(Qt::black), qPrintable(middle.name()));
}

void TestAssetImage::noImagePluginWasLoaded()
{
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly))
        QSKIP("no /proc/self/maps on this system");
    const QByteArray mapped = maps.readAll();
    QVERIFY2(!mapped.contains("/imageformats/"), "an image plugin was loaded");
    QVERIFY2(!mapped.contains("libQt6Svg"), "the Qt SVG library was loaded");
}

QTEST_MAIN(TestAssetImage)
#include "tst_asset_image.moc"
