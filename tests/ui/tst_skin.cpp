/*
 * Tests the skinned-window layer: outline points and regions from a black-and-white mask, the
 * corner mask built from four corner bitmaps, the path reported when a skin image is missing, and
 * how a TestWindow paints, sends presses to buttons or its background, drags and stacks its
 * children. initTestCase writes a background, a strip and four corners into one temporary folder
 * that most tests share, and gives sound a hook that drops every path. Tests that need a missing
 * or special image build their own folder. Input goes through the fixture's Pointer, except in the
 * drag test, which sends QMouseEvents with explicit global positions.
 */
#include "tests/common/imagekit.h"
#include "tests/common/testkit.h"
#include "tests/ui/skinfixture.h"
#include "ui/skin.h"
#include "ui/skinnedwindow.h"
#include "ui/sound.h"

#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

using namespace SkinFixture;

namespace {

constexpr QRgb BackgroundColour = 0xff204060;

// A window of the kind every skinned form is: background, buttons, actions.
class TestWindow : public SkinnedWindow
{
public:
    // The background loads before any button, and the corner mask is applied last. With
    // closesOnBackground set, backgroundPressed only counts presses and does not hand them to
    // SkinnedWindow.
    TestWindow(const QString &folder, bool shaped, bool closesOnBackground = false)
        : m_closesOnBackground(closesOnBackground)
    {
        setFixedSize(60, 40);
        loadBackground(folder + "/img/background.bmp");
        stripButton = addButton(folder + "/img/strip.bmp", 20, 10, "stripButton");
        // No missing.bmp is ever written, yet construction goes on; clickDispatch's "empty button"
        // row shows a press at (6, 6) reaching the background.
        emptyButton = addButton(folder + "/img/missing.bmp", 5, 5, "emptyButton");
        // Clicks append 0 for the strip button and 1 for the empty one, so tests compare the whole
        // sequence.
        connect(stripButton, &QAbstractButton::clicked, this, [this] { clicks << 0; });
        connect(emptyButton, &QAbstractButton::clicked, this, [this] { clicks << 1; });
        if (shaped)
            shapeFromCornerMask(folder);
    }

    using SkinnedWindow::addButton;

    SkinButton *stripButton = nullptr;
    SkinButton *emptyButton = nullptr;
    QList<int> clicks;
    int backgroundPresses = 0;

protected:
    void backgroundPressed(QMouseEvent *event) override
    {
        ++backgroundPresses;
        // Handing the press to SkinnedWindow is what lets backgroundDragMovesWindow drag the
        // window; the click tests stop here so a press is only counted.
        if (!m_closesOnBackground)
            SkinnedWindow::backgroundPressed(event);
    }

private:
    bool m_closesOnBackground;
};

// White inside a black outline, as the corner mask starts out.
QImage outlineMask(int w, int h)
{
    QImage mask(w, h, QImage::Format_RGB32);
    mask.fill(Qt::white);
    for (int x = 0; x < w; ++x) {
        mask.setPixel(x, 0, 0xff000000);
        mask.setPixel(x, h - 1, 0xff000000);
    }
    for (int y = 0; y < h; ++y) {
        mask.setPixel(0, y, 0xff000000);
        mask.setPixel(w - 1, y, 0xff000000);
    }
    return mask;
}

void sendMouse(QWidget *w, QEvent::Type type, QPoint local, Qt::MouseButton button,
               Qt::MouseButtons buttons, QPoint global)
{
    QMouseEvent event(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

} // namespace

class TestSkin : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString folder() const { return m_dir.path(); }
    // Writes mask_conner1 to mask_conner4 at 3 x 3, 4 x 2, 2 x 4 and 5 x 5, each 0xff336699 with
    // one black top-left pixel, so cornerMask can see where each image landed.
    void writeCorners(const QString &dir)
    {
        QDir().mkpath(dir + "/img");
        // Distinct sizes; black cuts away, the rest is kept.
        const QSize sizes[4] = {QSize(3, 3), QSize(4, 2), QSize(2, 4), QSize(5, 5)};
        for (int i = 0; i < 4; ++i) {
            QImage corner(sizes[i], QImage::Format_RGB32);
            corner.fill(0xff336699);
            corner.setPixel(0, 0, 0xff000000);
            QVERIFY(corner.save(dir + QStringLiteral("/img/mask_conner%1.bmp").arg(i + 1), "BMP"));
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QDir().mkpath(folder() + "/img");
        QVERIFY(TestKit::writeSolidBmp(folder() + "/img/background.bmp", QSize(60, 40), BackgroundColour));
        writeStrip(folder() + "/img", "strip.bmp");
        writeCorners(folder());
        // Every sound path goes to this no-op; cleanupTestCase clears the hook with an empty
        // function.
        Sound::setHook([](const QString &) {});
    }
    void cleanupTestCase() { Sound::setHook({}); }

    void plainOutlinePoints_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::newRow("20 x 10") << 20 << 10;
        QTest::newRow("800 x 601") << 800 << 601;
        QTest::newRow("3 x 3") << 3 << 3;
    }
    // A white rectangle in a black outline gives one left and one right point per row: for 20 x
    // 10, rows 1 to 8 give (2, y) and (18, y). At 3 x 3 only pixel (1, 1) is white, so all six
    // points lie on row 1, (2, 1) on the left and (1, 1) on the right.
    void plainOutlinePoints()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        const QList<QPoint> points = maskRegionPoints(outlineMask(w, h));
        QCOMPARE(points.size(), 2 * h);
        for (int y = 1; y < h - 1; ++y) {
            QCOMPARE(points[y], QPoint(2, y));
            QCOMPARE(points[2 * h - 1 - y], QPoint(w - 2, y));
        }
        // The black first row follows the first kept row, the last repeats the one above.
        QCOMPARE(points[0], QPoint(2, 1));
        QCOMPARE(points[2 * h - 1], QPoint(w - 2, 1));
        QCOMPARE(points[h - 1], QPoint(2, h - 2));
        QCOMPARE(points[h], QPoint(w - 2, h - 2));
    }

    // Row 4 is all black and row 3 keeps only x = 3 to 9, giving (4, 3) and (9, 3); row 4 copies
    // both rather than taking the outline's (2, y) and (10, y), and row 5 is back to (2, 5).
    void blackRowRepeatsRowAbove()
    {
        QImage mask = outlineMask(12, 8);
        for (int x = 0; x < 12; ++x)
            mask.setPixel(x, 4, 0xff000000);
        // Row 3 narrower, so the repeat is visible.
        mask.setPixel(1, 3, 0xff000000);
        mask.setPixel(2, 3, 0xff000000);
        mask.setPixel(10, 3, 0xff000000);
        const QList<QPoint> points = maskRegionPoints(mask);
        const int h = 8;
        QCOMPARE(points[3], QPoint(4, 3));
        QCOMPARE(points[2 * h - 1 - 3], QPoint(9, 3));
        QCOMPARE(points[4], QPoint(4, 3));
        QCOMPARE(points[2 * h - 1 - 4], QPoint(9, 3));
        QCOMPARE(points[5], QPoint(2, 5));
    }

    // An all-black 10 x 6 mask still yields 2 × 6 = 12 points, yet the region is empty;
    // applyMaskRegion then reports false and leaves the widget unmasked.
    void nothingKept()
    {
        QImage mask(10, 6, QImage::Format_RGB32);
        mask.fill(Qt::black);
        QCOMPARE(maskRegionPoints(mask).size(), 12);
        QVERIFY(maskRegion(mask).isEmpty());
        QWidget w;
        QVERIFY(!applyMaskRegion(mask, &w));
        QVERIFY(w.mask().isEmpty());
    }

    // With x = 0 to 3 black on rows 0 to 3, row 2 first keeps x = 4, giving (5, 2), while row 4 is
    // back to (2, 4). The region leaves out the cut corner and the outline's corner (39, 29), and
    // applyMaskRegion puts that same region on the widget.
    void regionFollowsCorners()
    {
        // A mask with its top-left 4 x 4 block cut away.
        QImage mask = outlineMask(40, 30);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                mask.setPixel(x, y, 0xff000000);
        const QList<QPoint> points = maskRegionPoints(mask);
        QCOMPARE(points[2], QPoint(5, 2));
        QCOMPARE(points[4], QPoint(2, 4));
        const QRegion region = maskRegion(mask);
        QVERIFY(region.contains(QPoint(20, 15)));
        QVERIFY(!region.contains(QPoint(2, 2)));
        QVERIFY(!region.contains(QPoint(39, 29)));
        QVERIFY(region.boundingRect().right() < 40);
        QWidget w;
        w.resize(40, 30);
        QVERIFY(applyMaskRegion(mask, &w));
        QCOMPARE(w.mask(), region);
    }

    void cornerMask()
    {
        // The mask is white inside with a black border and each corner pasted at its own size. In
        // 30 x 20 the 4 x 2 top-right corner covers x = 26 to 29, so its black pixel lands at (26,
        // 0); the 2 x 4 bottom-left covers y = 16 to 19; the 5 x 5 bottom-right starts at (25,
        // 15), and (24, 19) is the black bottom row just left of it.
        const QImage mask = buildCornerMask(QSize(30, 20), folder());
        QCOMPARE(mask.size(), QSize(30, 20));
        QCOMPARE(mask.pixel(15, 10), 0xffffffffu);
        QCOMPARE(mask.pixel(15, 0), 0xff000000u);
        QCOMPARE(mask.pixel(15, 19), 0xff000000u);
        QCOMPARE(mask.pixel(0, 10), 0xff000000u);
        QCOMPARE(mask.pixel(29, 10), 0xff000000u);
        // Each corner at its own size, its black pixel at its own top-left.
        QCOMPARE(mask.pixel(0, 0), 0xff000000u);
        QCOMPARE(mask.pixel(1, 0), 0xff336699u);
        QCOMPARE(mask.pixel(26, 0), 0xff000000u);
        QCOMPARE(mask.pixel(27, 1), 0xff336699u);
        QCOMPARE(mask.pixel(0, 16), 0xff000000u);
        QCOMPARE(mask.pixel(1, 19), 0xff336699u);
        QCOMPARE(mask.pixel(25, 15), 0xff000000u);
        QCOMPARE(mask.pixel(29, 19), 0xff336699u);
        QCOMPARE(mask.pixel(24, 19), 0xff000000u);
    }

    void missingImageNamesTheFile_data()
    {
        QTest::addColumn<QString>("remove");
        QTest::addColumn<bool>("shaped");
        QTest::newRow("background") << "img/background.bmp" << false;
        QTest::newRow("corner") << "img/mask_conner3.bmp" << true;
    }
    // The background row removes the background from an unshaped window; the corner row removes
    // mask_conner3 from a shaped one. No strip is written here, but a missing button image does
    // not stop construction, so the error can only name the removed file.
    void missingImageNamesTheFile()
    {
        QFETCH(QString, remove);
        QFETCH(bool, shaped);
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + "/img");
        QVERIFY(TestKit::writeSolidBmp(dir.path() + "/img/background.bmp", QSize(60, 40), BackgroundColour));
        writeCorners(dir.path());
        QVERIFY(QFile::remove(dir.path() + '/' + remove));

        QString error;
        // createSkinnedWindow reports failure as a null window with the message in error; building
        // TestWindow directly throws SkinError instead, whose File() is the full path.
        TestWindow *w = createSkinnedWindow<TestWindow>(&error, dir.path(), shaped);
        QVERIFY(!w);
        QVERIFY2(error.contains(dir.path() + '/' + remove), qPrintable(error));
        try {
            TestWindow direct(dir.path(), shaped);
            QFAIL("window built without its image");
        } catch (const SkinError &e) {
            QCOMPARE(e.File(), dir.path() + '/' + remove);
        }
    }

    void windowPaintsBackgroundAndButtons()
    {
        TestWindow w(folder(), true);
        QVERIFY(!w.mask().isEmpty());
        const QImage frame = w.renderFrame();
        QCOMPARE(frame.format(), QImage::Format_RGB32);
        QCOMPARE(frame.pixel(5, 30), BackgroundColour);
        QCOMPARE(frame.pixel(23, 13), Faces[0]);
        // (20, 10) is the strip button's corner pixel: background ANDed with GreyMask, then ORed
        // with DimFace.
        QCOMPARE(frame.pixel(20, 10), (BackgroundColour & GreyMask) | DimFace);

        // Hover through a real mouse move event.
        Pointer pointer(w);
        pointer.move(QPoint(23, 13));
        QCOMPARE(w.renderFrame().pixel(23, 13), Faces[1]);
        pointer.leave();
        QCOMPARE(w.renderFrame().pixel(23, 13), Faces[0]);
    }

    void clickDispatch_data()
    {
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<int>("backgroundPresses");
        // The strip button's frame starts at (20, 10), and only its interior takes presses, so
        // (20, 10) goes to the background. A release away from the button ends the press with
        // neither a click nor a background press.
        QTest::newRow("click") << QPoint(23, 13) << QPoint(24, 14) << QList<int>{0} << 0;
        QTest::newRow("released outside") << QPoint(23, 13) << QPoint(50, 30) << QList<int>{} << 0;
        QTest::newRow("background") << QPoint(50, 30) << QPoint(50, 30) << QList<int>{} << 1;
        QTest::newRow("on the frame's edge") << QPoint(20, 10) << QPoint(20, 10) << QList<int>{} << 1;
        QTest::newRow("empty button") << QPoint(6, 6) << QPoint(6, 6) << QList<int>{} << 1;
    }
    void clickDispatch()
    {
        QFETCH(QPoint, press);
        QFETCH(QPoint, release);
        QFETCH(QList<int>, clicks);
        QFETCH(int, backgroundPresses);
        // With closesOnBackground set, background presses are only counted and the window never
        // moves during the test.
        TestWindow w(folder(), false, true);
        Pointer pointer(w);
        pointer.press(press);
        pointer.release(release);
        QCOMPARE(w.clicks, clicks);
        QCOMPARE(w.backgroundPresses, backgroundPresses);
    }

    void rightButtonClicksToo()
    {
        TestWindow w(folder(), false, true);
        Pointer(w).click(QPoint(23, 13), Qt::RightButton);
        QCOMPARE(w.clicks, QList<int>{0});
    }

    void disabledButtonPressDragsInstead()
    {
        TestWindow w(folder(), false, true);
        w.stripButton->setEnabled(false);
        Pointer(w).click(QPoint(23, 13));
        QVERIFY(w.clicks.isEmpty());
        QCOMPARE(w.backgroundPresses, 1);
    }

    void backgroundDragMovesWindow()
    {
        TestWindow w(folder(), false);
        w.move(100, 100);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QPoint start = w.pos();
        sendMouse(&w, QEvent::MouseButtonPress, QPoint(50, 30), Qt::LeftButton, Qt::LeftButton,
                  start + QPoint(50, 30));
        QCOMPARE(w.backgroundPresses, 1);
        // Where the platform cannot move windows itself, the window follows the pointer.
        if (w.windowHandle()->startSystemMove())
            QSKIP("the platform moves the window itself");
        sendMouse(&w, QEvent::MouseMove, QPoint(60, 45), Qt::NoButton, Qt::LeftButton,
                  start + QPoint(60, 45));
        QCOMPARE(w.pos(), start + QPoint(10, 15));
        // Passing over a button while dragging neither lights nor clicks it.
        sendMouse(&w, QEvent::MouseMove, QPoint(23, 13), Qt::NoButton, Qt::LeftButton,
                  start + QPoint(33, 28));
        QVERIFY(!w.stripButton->isHovered());
        sendMouse(&w, QEvent::MouseButtonRelease, QPoint(23, 13), Qt::LeftButton, Qt::NoButton,
                  start + QPoint(33, 28));
        QVERIFY(w.clicks.isEmpty());
        // After the release moves no longer drag.
        const QPoint rest = w.pos();
        sendMouse(&w, QEvent::MouseMove, QPoint(5, 5), Qt::NoButton, Qt::NoButton, rest + QPoint(5, 5));
        QCOMPARE(w.pos(), rest);
    }

    // What the screen shows is what renderFrame() paints: the button draws
    // itself over the window's surface with the same raster ops.
    void screenShowsTheFrame_data()
    {
        QTest::addColumn<bool>("hover");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("normal") << false << true;
        QTest::newRow("hover") << true << true;
        QTest::newRow("disabled") << false << false;
    }
    void screenShowsTheFrame()
    {
        QFETCH(bool, hover);
        QFETCH(bool, enabled);
        TestWindow w(folder(), false);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        Pointer pointer(w);
        if (hover)
            pointer.move(QPoint(23, 13));
        w.stripButton->setEnabled(enabled);
        const QImage frame = w.renderFrame();
        const QImage screen = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(screen.size(), frame.size());
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                QCOMPARE(screen.pixel(x, y), frame.pixel(x, y));
        QCOMPARE(screen.pixel(20, 10), (BackgroundColour & GreyMask) | DimFace);
        QCOMPARE(screen.pixel(23, 13), Faces[enabled ? (hover ? 1 : 0) : 3]);
    }

    // The window repaints only what changed, straight from its skin: after
    // updates of a button and of a rectangle across the skin's edge, the
    // screen still holds the whole frame, and black beyond a skin smaller
    // than the window.
    void partialRepaintsKeepTheFrame()
    {
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + "/img");
        // Every pixel its own colour, so that a piece drawn out of place shows.
        QImage skin(60, 40, QImage::Format_RGB32);
        // Channels x * 4, y * 6 and (x + y) * 2 stay below 256 here (at most 236, 234 and 196),
        // and the first two alone give every pixel a distinct colour.
        for (int y = 0; y < skin.height(); ++y)
            for (int x = 0; x < skin.width(); ++x)
                skin.setPixel(x, y, qRgb(x * 4, y * 6, (x + y) * 2));
        QVERIFY(skin.save(dir.path() + "/img/background.bmp", "BMP"));
        writeStrip(dir.path() + "/img", "strip.bmp");
        TestWindow w(dir.path(), false);
        // The window is 10 pixels wider and taller than its 60 x 40 skin, so x = 60 to 69 and y =
        // 40 to 49 must render black, as (65, 45) checks.
        w.setFixedSize(70, 50);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const auto screenMatchesFrame = [&w](const char *step) {
            QCoreApplication::processEvents();
            // grabWindow copies what the screen holds for the window, so a piece left stale by a
            // partial repaint would show; QWidget::grab would paint the whole widget afresh.
            const QImage screen =
                w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
            const QImage frame = w.renderFrame();
            QCOMPARE(screen.size(), frame.size());
            for (int y = 0; y < frame.height(); ++y)
                for (int x = 0; x < frame.width(); ++x)
                    QVERIFY2(screen.pixel(x, y) == frame.pixel(x, y),
                             qPrintable(QStringLiteral("%1: pixel (%2, %3)").arg(step).arg(x).arg(y)));
        };
        QCOMPARE(w.renderFrame().pixel(65, 45), 0xff000000u);
        QCOMPARE(w.renderFrame().pixel(59, 39), skin.pixel(59, 39));
        screenMatchesFrame("shown");
        Pointer pointer(w);
        pointer.move(QPoint(23, 13));
        screenMatchesFrame("hover");
        pointer.leave();
        screenMatchesFrame("left");
        // The rectangle from (40, 25) to (69, 49) covers skin and the black margin beyond it in
        // one update.
        w.update(QRect(40, 25, 30, 25));
        screenMatchesFrame("across the edge");
    }

    void buttonsStackUnderOtherControls()
    {
        TestWindow w(folder(), false, true);
        // A control over the strip button takes the click; a button added
        // after the control still lies under it.
        auto *cover = new QWidget(&w);
        // The cover spans (22, 12) to (24, 14), over the strip button's interior; later starts at
        // x = 24, so (24, 13) lies on both later and the cover, and (21, 11) only on the strip
        // button.
        cover->setGeometry(22, 12, 3, 3);
        SkinButton *later = w.addButton(folder() + "/img/strip.bmp", 24, 10, "laterButton");
        QCOMPARE(w.childAt(QPoint(23, 13)), cover);
        QCOMPARE(w.childAt(QPoint(24, 13)), cover);
        // Later buttons lie over earlier ones, under the control all the same.
        QCOMPARE(w.childAt(QPoint(26, 12)), later);
        QCOMPARE(w.childAt(QPoint(21, 11)), w.stripButton);
        // addButton's last argument becomes the button's object name.
        QCOMPARE(w.findChild<SkinButton *>("laterButton"), later);
        Pointer(w).click(QPoint(23, 13));
        QVERIFY(w.clicks.isEmpty());
    }
};

QTEST_MAIN(TestSkin)
#include "tst_skin.moc"
