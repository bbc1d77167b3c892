/*
 * Compares a string drawn by FlagGlyph with the same string drawn by an ordinary Text.
 * sideBySide() puts both in one window, and the table-driven test then compares their implicit
 * sizes and the pixels grabbed from that window. The other two tests need no window: they ask
 * FlagGlyph for its picture directly, to check when an image is reused and how it grows with
 * screen density.
 */
#include "flag_glyph.h"
#include "screens/velmora_app.h"

#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

// A flag drawn by FlagGlyph takes the place and the look a Text of the same pixel size had.
class TestFlagGlyph final : public QObject {
    Q_OBJECT

private slots:
    void takesTheTextsPlace_data();
    void takesTheTextsPlace();
    void picturesAreShared();
    void sharpOnDenseScreens();

private:
    // A window with the Text above and the FlagGlyph below, both of `text` at `pixelSize`.
    std::unique_ptr<QQuickWindow> sideBySide(QQmlEngine &engine, const QString &text,
                                             int pixelSize);
};

namespace {

// Two regional indicator letters, S and E, which a font with flags joins into one glyph. The count
// is in code points; in UTF-16 the string is four units long.
const QString Sweden = QString::fromUcs4(U"\U0001F1F8\U0001F1EA", 2);
const QString Globe = QString::fromUcs4(U"\U0001F310", 1);

// How far two pictures of the same size are apart: the mean difference per channel, 0-255.
double meanDifference(const QImage &a, const QImage &b)
{
    // In this format each pixel is one QRgb, which is what makes the scan line casts below valid.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            sum += std::abs(qRed(p[column]) - qRed(q[column])) +
                   std::abs(qGreen(p[column]) - qGreen(q[column])) +
                   std::abs(qBlue(p[column]) - qBlue(q[column])) +
                   std::abs(qAlpha(p[column]) - qAlpha(q[column]));
        }
    }
    return sum / (4.0 * x.width() * x.height());
}

} // namespace

// The caller owns the window and must keep the engine alive longer than it. If the QML fails to
// load, the error is logged and null is returned, so the caller has to check.
std::unique_ptr<QQuickWindow> TestFlagGlyph::sideBySide(QQmlEngine &engine, const QString &text,
                                                        int pixelSize)
{
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Velmora
        Window {
            property alias text: asText
            property alias glyph: asGlyph
            width: 120; height: 120; color: "white"; visible: true
            Text { id: asText; x: 10; y: 10; textFormat: Text.PlainText }
            FlagGlyph { id: asGlyph; x: 10; y: 60 }
        })",
                      QUrl(u"qrc:/flag-test/Window.qml"_s));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        qWarning().noquote() << component.errorString();
        return nullptr;
    }
    auto *asText = window->property("text").value<QQuickItem *>();
    auto *asGlyph = window->property("glyph").value<QQuickItem *>();
    asText->setProperty("text", text);
    // The font is a value: it is copied out, given the size and written back. Family and style
    // stay at the Text's defaults.
    QFont font = asText->property("font").value<QFont>();
    font.setPixelSize(pixelSize);
    asText->setProperty("font", font);
    asGlyph->setProperty("text", text);
    asGlyph->setProperty("pixelSize", pixelSize);
    return window;
}

void TestFlagGlyph::takesTheTextsPlace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pixelSize");
    QTest::newRow("flag, list tile") << Sweden << 26;
    QTest::newRow("flag, smaller") << Sweden << 22;
    QTest::newRow("globe (no country)") << Globe << 26;
    QTest::newRow("letters (a flag the font lacks)") << u"AB"_s << 26;
    QTest::newRow("empty") << QString() << 26;
}

// Same box, so the tile's layout does not move, and the same pixels.
void TestFlagGlyph::takesTheTextsPlace()
{
    QFETCH(QString, text);
    QFETCH(int, pixelSize);
    QQmlEngine engine;
    VelmoraApp::prepareEngine(engine);
    const auto window = sideBySide(engine, text, pixelSize);
    QVERIFY(window);
    auto *asText = window->property("text").value<QQuickItem *>();
    auto *asGlyph = window->property("glyph").value<QQuickItem *>();
    // An empty Text still has the height of a line, so the two cannot be compared here. The glyph
    // must take no room at all.
    if (text.isEmpty()) {
        QCOMPARE(asGlyph->implicitWidth(), 0.0);
        QCOMPARE(asGlyph->implicitHeight(), 0.0);
        return;
    }
    QCOMPARE(asGlyph->implicitWidth(), asText->implicitWidth());
    QCOMPARE(asGlyph->implicitHeight(), asText->implicitHeight());

    // The window has to be on screen before it is grabbed, or there may be no rendered frame to
    // read.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QImage shot = window->grabWindow();
    const qreal scale = window->effectiveDevicePixelRatio();
    const auto area = [&](const QQuickItem *item) {
        // Item positions are logical while the grabbed image is in device pixels: at scale 2 the
        // glyph at (10, 60) starts at pixel (20, 120). Fractional edges grow outwards to whole
        // pixels, so no drawn edge is cut off.
        return shot.copy(QRectF(item->x() * scale, item->y() * scale, item->width() * scale,
                                item->height() * scale)
                             .toAlignedRect());
    };
    const QImage drawnAsText = area(asText);
    const QImage drawnAsGlyph = area(asGlyph);
    QCOMPARE(drawnAsGlyph.size(), drawnAsText.size());
    // Something was drawn at all...
    QVERIFY(drawnAsText != [&] {
        // Two blank areas would match each other perfectly, so the Text's area must first differ
        // from the window's plain white.
        QImage blank(drawnAsText.size(), drawnAsText.format());
        blank.fill(Qt::white);
        return blank;
    }());
    // ...and it is the Text's drawing (the very same pixels with Qt's software renderer).
    const double apart = meanDifference(drawnAsText, drawnAsGlyph);
    // The limit is half a level out of 255, averaged over all channels, which leaves room for
    // small rounding differences in other renderers.
    QVERIFY2(apart < 0.5, qPrintable(QString::number(apart)));
}

// Every tile with the same flag shows the one picture; it is drawn once.
void TestFlagGlyph::picturesAreShared()
{
    const FlagGlyph::Picture first = FlagGlyph::picture(Sweden, 26, 1.0);
    QVERIFY(!first.image.isNull());
    // Equal cache keys mean the same shared image data, not merely equal pixels. A second drawing
    // of the same flag would get a new key.
    QCOMPARE(FlagGlyph::picture(Sweden, 26, 1.0).image.cacheKey(), first.image.cacheKey());
    QVERIFY(FlagGlyph::picture(Sweden, 22, 1.0).image.cacheKey() != first.image.cacheKey());
    // With no text or a zero size there is nothing to draw, and the image is null.
    QVERIFY(FlagGlyph::picture(QString(), 26, 1.0).image.isNull());
    QVERIFY(FlagGlyph::picture(Sweden, 0, 1.0).image.isNull());
}

// Drawn at the screen's density, shown at the Text's size.
void TestFlagGlyph::sharpOnDenseScreens()
{
    const FlagGlyph::Picture single = FlagGlyph::picture(Sweden, 26, 1.0);
    const FlagGlyph::Picture dense = FlagGlyph::picture(Sweden, 26, 2.0);
    // The size is logical and must not change with density; only the image gets more pixels.
    QCOMPARE(dense.size, single.size);
    // Rounded up so that a fraction of a pixel is not cut off: a width of 32.3 at density 2 needs
    // 64.6, so 65 pixels.
    QCOMPARE(dense.image.width(), int(std::ceil(single.size.width() * 2)));
    QCOMPARE(dense.image.height(), int(std::ceil(single.size.height() * 2)));
}

// Windows and font drawing need a GUI application, which this main creates.
QTEST_MAIN(TestFlagGlyph)
#include "tst_flag_glyph.moc"
