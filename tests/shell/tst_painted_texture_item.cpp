#include "screens/painted_texture_item.h"

#include <QPainter>
#include <QQuickWindow>
#include <QTest>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count (GCC installs no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Fills itself with one colour and counts its paints.
class Swatch : public PaintedTextureItem {
public:
    using PaintedTextureItem::PaintedTextureItem;

    void setFill(const QColor &fill)
    {
        m_fill = fill;
        update();
    }
    int paints() const { return m_paints; }

    void paint(QPainter *painter) override
    {
        ++m_paints;
        painter->fillRect(QRectF(0, 0, width(), height()), m_fill);
    }

private:
    QColor m_fill = Qt::red;
    int m_paints = 0;
};

// Bytes the allocator has handed out and not had back, where it says.
std::optional<qint64> heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#else
    return std::nullopt;
#endif
}

bool frameDrawn(QQuickWindow &window)
{
    bool swapped = false;
    const auto connection =
        QObject::connect(&window, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
    window.update();
    const bool ok = QTest::qWaitFor([&swapped] { return swapped; }, 5000);
    QObject::disconnect(connection);
    return ok;
}

} // namespace

// The screens' painted shapes: painted when their content or size asks for it, not when they
// only move or turn, and holding one copy of their pixels while shown.
class TestPaintedTextureItem : public QObject {
    Q_OBJECT

private slots:
    // The renderer whose node kept the second copy, and whose textures are plain memory (a
    // software OpenGL's would count as well).
    void initTestCase() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }
    void paintsWhenItsContentOrSizeChanges();
    void keepsOneCopyOfItsPixels();
};

void TestPaintedTextureItem::paintsWhenItsContentOrSizeChanges()
{
    QQuickWindow window;
    window.resize(120, 120);
    window.setColor(Qt::black);
    Swatch swatch(window.contentItem());
    swatch.setSize(QSizeF(40, 40));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.grabWindow().pixelColor(20, 20), QColor(Qt::red));
    const int first = swatch.paints();
    QVERIFY(first >= 1);

    // A new colour is painted.
    swatch.setFill(Qt::blue);
    QTRY_COMPARE(window.grabWindow().pixelColor(20, 20), QColor(Qt::blue));
    QVERIFY(swatch.paints() > first);

    // Moved, turned, faded: drawn again, not painted again.
    const int painted = swatch.paints();
    swatch.setPosition(QPointF(30, 30));
    swatch.setRotation(45);
    swatch.setOpacity(0.5);
    QVERIFY(frameDrawn(window));
    QCOMPARE(swatch.paints(), painted);

    // A new size is painted whole: the part it grew by is filled too.
    swatch.setRotation(0);
    swatch.setOpacity(1);
    swatch.setPosition(QPointF(0, 0));
    swatch.setSize(QSizeF(100, 100));
    QTRY_COMPARE(window.grabWindow().pixelColor(90, 90), QColor(Qt::blue));
    QVERIFY(swatch.paints() > painted);

    // Of no size, nothing is drawn, and nothing fails.
    swatch.setSize(QSizeF(0, 0));
    QTRY_COMPARE(window.grabWindow().pixelColor(20, 20), QColor(Qt::black));
}

void TestPaintedTextureItem::keepsOneCopyOfItsPixels()
{
    // Large items in a small window, so that the window's own buffers do not count.
    constexpr int Items = 6;
    constexpr int Side = 400;
    constexpr qint64 PixelBytes = qint64(Items) * Side * Side * 4;
    QQuickWindow window;
    window.resize(64, 64);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(frameDrawn(window));

    const std::optional<qint64> before = heapInUse();
    if (!before)
        QSKIP("this allocator does not say how much it handed out");
    std::vector<std::unique_ptr<Swatch>> swatches;
    for (int i = 0; i < Items; ++i) {
        swatches.push_back(std::make_unique<Swatch>(window.contentItem()));
        swatches.back()->setSize(QSizeF(Side, Side));
    }
    QVERIFY(frameDrawn(window));
    QTRY_VERIFY(std::all_of(swatches.begin(), swatches.end(),
                            [](const auto &swatch) { return swatch->paints() >= 1; }));
    const qint64 grown = *heapInUse() - *before;
    // One image per item, and a little for the items and their nodes; a second copy of the
    // pixels would double it.
    QVERIFY2(grown < PixelBytes * 3 / 2,
             qPrintable(u"%1 bytes for %2 bytes of pixels"_s.arg(grown).arg(PixelBytes)));
}

QTEST_MAIN(TestPaintedTextureItem)
#include "tst_painted_texture_item.moc"
