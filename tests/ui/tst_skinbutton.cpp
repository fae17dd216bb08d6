/*
 * Tests SkinButton alone on a Surface that fills itself with one colour. The tests cover which
 * points count as inside, press, release and click, the face shown in each state, the hover and
 * click sounds, the pixels the button paints, and buttons whose strip is missing or unreadable.
 * init builds and shows a fresh Surface for each test, and cleanup destroys it, taking with it
 * every button that button() parented to it. initTestCase writes the strip once and routes each
 * sound path into m_sounds, which init clears, so each test compares only the sounds of its own
 * steps.
 */
#include "tests/common/testkit.h"
#include "tests/ui/skinfixture.h"
#include "ui/skinbutton.h"
#include "ui/sound.h"

#include <QPainter>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace SkinFixture;

namespace {

constexpr QRgb Background = 0xff4080c0;

// A plain surface for the buttons, painted in one colour as a window paints its skin.
class Surface : public QWidget
{
public:
    Surface()
    {
        // The paint event fills the whole rectangle, so Qt need not erase it first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(64, 32);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor::fromRgb(Background)); }
};

} // namespace

class TestSkinButton : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_strip;
    QStringList m_sounds;
    std::unique_ptr<Surface> m_surface;

    // Each button is a child of the current surface, moved to at and shown; an empty path means
    // the shared strip.
    SkinButton *button(QPoint at, const QString &path = {})
    {
        auto *b = new SkinButton(path.isEmpty() ? m_strip : path, m_surface.get());
        b->move(at);
        b->show();
        return b;
    }
    // What the surface shows with its buttons.
    QImage render() const { return m_surface->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // Counts only the click sound; hover sounds arrive under another path.
    int clickSounds() const { return int(m_sounds.count(QStringLiteral("Sound\\button.wav"))); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_strip = writeStrip(m_dir.path(), "strip.bmp");
        Sound::setHook([this](const QString &path) { m_sounds << path; });
    }
    void cleanupTestCase() { Sound::setHook({}); }
    void init()
    {
        m_sounds.clear();
        // A fresh surface per test keeps buttons from earlier tests from catching presses.
        m_surface = std::make_unique<Surface>();
        m_surface->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_surface.get()));
    }
    void cleanup() { m_surface.reset(); }

    void insideIsStrict_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<bool>("inside");
        // Button at (10, 20), frame 8 x 6.
        QTest::newRow("left edge") << 10 << 22 << false;
        QTest::newRow("one past left") << 11 << 22 << true;
        QTest::newRow("last column") << 17 << 22 << true;
        QTest::newRow("left + frame width") << 18 << 22 << false;
        QTest::newRow("top edge") << 12 << 20 << false;
        QTest::newRow("one below top") << 12 << 21 << true;
        QTest::newRow("last row") << 12 << 25 << true;
        QTest::newRow("top + height") << 12 << 26 << false;
        QTest::newRow("corner") << 11 << 21 << true;
        QTest::newRow("far away") << -5 << 100 << false;
    }
    void insideIsStrict()
    {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(bool, inside);
        SkinButton *b = button(QPoint(10, 20));
        QSignalSpy clicked(b, &QAbstractButton::clicked);
        Pointer pointer(*m_surface);
        pointer.press(QPoint(x, y));
        QCOMPARE(b->isDown(), inside);
        pointer.release(QPoint(x, y));
        QCOMPARE(clicked.count(), inside ? 1 : 0);
    }

    void frameWidthIsStripWidthOverFive()
    {
        // 43 pixels wide: frames are 8 wide, the 3 extra columns belong to no frame.
        const QString path = m_dir.filePath("odd.bmp");
        QImage odd(43, 6, QImage::Format_RGB32);
        odd.fill(Qt::white);
        QVERIFY(odd.save(path, "BMP"));
        SkinButton *b = button(QPoint(0, 0), path);
        QCOMPARE(b->strip().image().width(), 43);
        // 43 / 5 rounds down to 8, and the button takes one frame's size, 8 x 6, so its inside
        // runs from x = 1 to 7.
        QCOMPARE(b->strip().frameWidth(), 8);
        QCOMPARE(b->size(), QSize(8, 6));
        Pointer pointer(*m_surface);
        pointer.press(QPoint(7, 3));
        QVERIFY(b->isDown());
        // Releasing outside ends the press without a click before the next press; (8, 3) lies past
        // the button's last column.
        pointer.release(QPoint(30, 3));
        pointer.press(QPoint(8, 3));
        QVERIFY(!b->isDown());
        pointer.release(QPoint(8, 3));
    }

    void pressAndRelease_data()
    {
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<bool>("down");
        QTest::addColumn<bool>("clicked");
        const QPoint in(13, 23), in2(16, 24), out(40, 23);
        // Release always leaves the button up; only a press and a release both inside give a click
        // and the click sound. (10, 23) is on the left edge, so it counts as outside.
        QTest::newRow("inside, inside") << in << in2 << true << true;
        QTest::newRow("inside, outside") << in << out << true << false;
        QTest::newRow("outside, inside") << out << in << false << false;
        QTest::newRow("outside, outside") << out << out << false << false;
        QTest::newRow("release on the edge") << in << QPoint(10, 23) << true << false;
    }
    void pressAndRelease()
    {
        QFETCH(QPoint, press);
        QFETCH(QPoint, release);
        QFETCH(bool, down);
        QFETCH(bool, clicked);
        SkinButton *b = button(QPoint(10, 20));
        QSignalSpy clicks(b, &QAbstractButton::clicked);
        Pointer pointer(*m_surface);
        pointer.press(press);
        QCOMPARE(b->isDown(), down);
        pointer.release(release);
        QVERIFY(!b->isDown());
        QCOMPARE(clicks.count(), clicked ? 1 : 0);
        QCOMPARE(clickSounds(), clicked ? 1 : 0);
    }

    void pressedFaceFollowsPointer()
    {
        SkinButton *b = button(QPoint(0, 0));
        Pointer pointer(*m_surface);
        pointer.move(QPoint(3, 3));
        pointer.press(QPoint(3, 3));
        QCOMPARE(b->face(), ButtonStrip::Face::Pressed);
        // While held, leaving the button shows the normal face and coming back shows the pressed
        // one, and the painting follows the face.
        pointer.move(QPoint(30, 3));
        QCOMPARE(b->face(), ButtonStrip::Face::Normal);
        QCOMPARE(render().pixel(3, 3), Faces[0]);
        pointer.move(QPoint(4, 3));
        QCOMPARE(b->face(), ButtonStrip::Face::Pressed);
        QCOMPARE(render().pixel(3, 3), Faces[2]);
    }

    // Of two buttons over each other, the one drawn on top takes the press.
    void overlapGoesToTheButtonOnTop()
    {
        SkinButton *under = button(QPoint(0, 0));
        // over, added later, is drawn on top: at (5, 3), inside both buttons, the disabled face of
        // over shows.
        SkinButton *over = button(QPoint(3, 0));
        over->setEnabled(false);
        QCOMPARE(render().pixel(5, 3), Faces[3]);
        over->setEnabled(true);
        QSignalSpy underClicks(under, &QAbstractButton::clicked);
        QSignalSpy overClicks(over, &QAbstractButton::clicked);
        Pointer pointer(*m_surface);
        pointer.press(QPoint(5, 3));
        QVERIFY(over->isDown());
        QVERIFY(!under->isDown());
        pointer.release(QPoint(5, 3));
        QCOMPARE(overClicks.count(), 1);
        QCOMPARE(underClicks.count(), 0);
    }

    // A hidden button lets the press through to the one under it.
    void hiddenButtonLetsThePressThrough()
    {
        SkinButton *under = button(QPoint(0, 0));
        SkinButton *over = button(QPoint(0, 0));
        // With over hidden, the press at (3, 3) reaches under; once shown again over takes it, and
        // each click plays one click sound.
        over->hide();
        QSignalSpy underClicks(under, &QAbstractButton::clicked);
        Pointer pointer(*m_surface);
        pointer.click(QPoint(3, 3));
        QCOMPARE(underClicks.count(), 1);
        over->show();
        QSignalSpy overClicks(over, &QAbstractButton::clicked);
        pointer.click(QPoint(3, 3));
        QCOMPARE(overClicks.count(), 1);
        QCOMPARE(underClicks.count(), 1);
        QVERIFY(!under->isDown() && !over->isDown());
        QCOMPARE(clickSounds(), 2);
    }

    void hoverChangeSoundsOnce()
    {
        SkinButton *left = button(QPoint(0, 0));
        SkinButton *right = button(QPoint(8, 0));
        Pointer pointer(*m_surface);
        pointer.move(QPoint(3, 3));
        QVERIFY(left->isHovered());
        // A second move inside the same button plays no further sound.
        pointer.move(QPoint(4, 3));
        QCOMPARE(m_sounds, QStringList{QStringLiteral("Sound\\move.wav")});
        // Straight onto the neighbour: the one goes dark as the other lights.
        pointer.move(QPoint(12, 3));
        QVERIFY(!left->isHovered());
        QVERIFY(right->isHovered());
        pointer.move(QPoint(12, 4));
        QCOMPARE(m_sounds.size(), 2);
        // On the neighbour's first column the pointer is over neither.
        pointer.move(QPoint(8, 3));
        QVERIFY(!left->isHovered() && !right->isHovered());
    }

    void disabledButton()
    {
        SkinButton *b = button(QPoint(0, 0));
        QSignalSpy clicks(b, &QAbstractButton::clicked);
        Pointer pointer(*m_surface);
        pointer.move(QPoint(3, 3));
        pointer.press(QPoint(3, 3));
        // Disabling while held shows the disabled face and drops the press, so neither that
        // release nor the next click counts.
        b->setEnabled(false);
        QCOMPARE(b->face(), ButtonStrip::Face::Disabled);
        QCOMPARE(render().pixel(3, 3), Faces[3]);
        pointer.release(QPoint(3, 3));
        pointer.click(QPoint(3, 3));
        QCOMPARE(clicks.count(), 0);
        // Disabling let go of the press; enabled again it shows the pointer over it.
        QVERIFY(!b->isDown());
        b->setEnabled(true);
        // The pointer never left, so re-enabling shows the hover face without a second hover
        // sound.
        QCOMPARE(b->face(), ButtonStrip::Face::Hover);
        QCOMPARE(m_sounds, QStringList{QStringLiteral("Sound\\move.wav")});
        pointer.click(QPoint(3, 3));
        QCOMPARE(clicks.count(), 1);
    }

    void disabledButtonMakesNoSound()
    {
        SkinButton *b = button(QPoint(0, 0));
        b->setEnabled(false);
        Pointer pointer(*m_surface);
        pointer.move(QPoint(3, 3));
        pointer.click(QPoint(3, 3));
        QVERIFY(m_sounds.isEmpty());
    }

    void invisibleButton()
    {
        SkinButton *hidden = button(QPoint(0, 0));
        hidden->hide();
        SkinButton *other = button(QPoint(30, 0));
        QSignalSpy clicks(hidden, &QAbstractButton::clicked);
        // hidden paints nothing and takes no pointer events, so the surface shows at (3, 3) and no
        // hover sound plays.
        const QImage picture = render();
        QCOMPARE(picture.pixel(3, 3), Background);
        QCOMPARE(picture.pixel(0, 0), Background);
        Pointer pointer(*m_surface);
        pointer.move(QPoint(3, 3));
        pointer.click(QPoint(3, 3));
        QCOMPARE(clicks.count(), 0);
        QVERIFY(!hidden->isHovered());
        QVERIFY(m_sounds.isEmpty());
        // Over a visible button it does not get in the way.
        other->move(0, 0);
        QSignalSpy otherClicks(other, &QAbstractButton::clicked);
        pointer.click(QPoint(3, 3));
        QCOMPARE(otherClicks.count(), 1);
    }

    void paintedFrame_data()
    {
        QTest::addColumn<bool>("hover");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("frame");
        QTest::newRow("normal") << false << false << true << 0;
        QTest::newRow("hover") << true << false << true << 1;
        QTest::newRow("pressed") << true << true << true << 2;
        // Pressed with the pointer away shows the normal face; disabled shows face 3 whatever the
        // pointer does.
        QTest::newRow("pressed, pointer away") << false << true << true << 0;
        QTest::newRow("disabled") << false << false << false << 3;
        QTest::newRow("disabled, hover and pressed") << true << true << false << 3;
    }
    void paintedFrame()
    {
        QFETCH(bool, hover);
        QFETCH(bool, pressed);
        QFETCH(bool, enabled);
        QFETCH(int, frame);
        SkinButton *b = button(QPoint(20, 10));
        Pointer pointer(*m_surface);
        if (hover)
            pointer.move(QPoint(23, 13));
        if (pressed) {
            pointer.press(QPoint(23, 13));
            // Moving away after the press, while still held, gives the "pointer away" state.
            if (!hover)
                pointer.move(QPoint(50, 13));
        }
        b->setEnabled(enabled);
        QCOMPARE(int(b->face()), frame);

        const QImage picture = render();
        // Every interior pixel of the frame shows the chosen face.
        for (int y = 1; y < FrameH - 1; ++y)
            for (int x = 1; x < FrameW - 1; ++x)
                QCOMPARE(picture.pixel(20 + x, 10 + y), Faces[frame]);
        // Margin: the face is black and the mask white, the background shows.
        QCOMPARE(picture.pixel(20 + FrameW - 1, 10), Background);
        QCOMPARE(picture.pixel(20, 10 + FrameH - 1), Background);
        // Bitwise: (background AND grey mask) OR face.
        QCOMPARE(picture.pixel(20, 10), (Background & GreyMask) | DimFace);
        // Outside the frame nothing changes.
        QCOMPARE(picture.pixel(19, 10), Background);
        QCOMPARE(picture.pixel(20 + FrameW, 10), Background);
    }

    void missingStripIsInert()
    {
        // A missing strip leaves a null image and a 0 x 0 button, which takes no clicks, paints
        // nothing and makes no sound, even at (0, 0).
        SkinButton *b = button(QPoint(0, 0), m_dir.filePath("nothere.bmp"));
        QVERIFY(b->strip().image().isNull());
        QCOMPARE(b->size(), QSize(0, 0));
        QSignalSpy clicks(b, &QAbstractButton::clicked);
        Pointer pointer(*m_surface);
        for (const QPoint p : {QPoint(0, 0), QPoint(1, 1)}) {
            pointer.move(p);
            pointer.click(p);
        }
        QCOMPARE(clicks.count(), 0);
        QCOMPARE(render().pixel(0, 0), Background);
        QVERIFY(m_sounds.isEmpty());
    }

    void unreadableStripIsInert()
    {
        const QString path = m_dir.filePath("garbage.bmp");
        // The file starts like a bitmap but cannot be decoded; the strip then reports frame width
        // 0 and the button stays 0 x 0.
        QVERIFY(TestKit::writeFile(path, "BM this is not a bitmap"));
        const ButtonStrip strip(path);
        QCOMPARE(strip.frameWidth(), 0);
        QCOMPARE(button(QPoint(0, 0), path)->size(), QSize(0, 0));
    }

    void takesNoFocus()
    {
        SkinButton *b = button(QPoint(0, 0));
        // With no focus policy, a click leaves the button without focus.
        QCOMPARE(b->focusPolicy(), Qt::NoFocus);
        Pointer(*m_surface).click(QPoint(3, 3));
        QVERIFY(!b->hasFocus());
    }
};

QTEST_MAIN(TestSkinButton)
#include "tst_skinbutton.moc"
