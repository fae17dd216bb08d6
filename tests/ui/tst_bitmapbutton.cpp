/*
 * Tests the bitmap button array and its buttons against the five-frame strip from SkinFixture,
 * written once into a temporary folder. The tests cover hit testing, press and release, hover
 * reporting, the face frame chosen for each state, masked painting, and how missing strips,
 * unreadable strips and out-of-range indexes are handled. Sound::setHook is given a lambda that
 * appends every path it receives to m_sounds, and init empties that list before each test, so a
 * test can count the sounds caused by a click or a hover change. Pictures come from render, which
 * paints onto a known background colour so see-through pixels can be checked.
 */
#include "tests/common/testkit.h"
#include "tests/ui/skinfixture.h"
#include "ui/bitmapbutton.h"
#include "ui/sound.h"

#include <QPainter>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

using namespace SkinFixture;

class TestBitButton : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object; it holds strip.bmp and the extra files that single tests
    // write.
    QTemporaryDir m_dir;
    // Path of the shared strip, set in initTestCase and read by every test that adds a button.
    QString m_strip;
    QStringList m_sounds;
    // Differs from black, white and each face colour, so a pixel the array left alone is
    // recognisable.
    static constexpr QRgb Background = 0xff4080c0;

    // Paints the array over a plain background and returns the picture.
    static QImage render(const BitmapButtonArray &buttons, QSize size = QSize(64, 32))
    {
        QImage target(size, QImage::Format_RGB32);
        target.fill(Background);
        QPainter painter(&target);
        buttons.paint(painter);
        // The painter is ended before the image is returned, so all painting has reached it.
        painter.end();
        return target;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_strip = writeStrip(m_dir.path(), "strip.bmp");
        // The lambda captures this, so cleanupTestCase clears the hook before the test object goes
        // away.
        Sound::setHook([this](const QString &path) { m_sounds << path; });
    }
    void cleanupTestCase() { Sound::setHook({}); }
    void init() { m_sounds.clear(); }

    void insideIsStrict_data()
    {
        // The rows show that inside excludes the left column and top row but includes left + 7 and
        // top + 5. With left 10, x 10 is out, 11 and 17 are in, and 18 is out.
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
        BitmapButtonArray buttons;
        buttons.add(m_strip, QString());
        buttons.move(0, 10, 20);
        QCOMPARE(buttons.item(0)->inside(x, y), inside);
        // mouseDown answers with the index of the button that took the press, or -1 when no button
        // did, so it must agree with inside.
        QCOMPARE(buttons.mouseDown(x, y), inside ? 0 : -1);
    }

    void frameWidthIsStripWidthOverFive()
    {
        // 43 pixels wide: frames are 8 wide, the 3 extra columns belong to no frame.
        const QString path = m_dir.filePath("odd.bmp");
        // A plain white image is enough here, because only the size of the strip matters.
        QImage odd(43, 6, QImage::Format_RGB32);
        odd.fill(Qt::white);
        QVERIFY(odd.save(path, "BMP"));
        BitmapButton button(path);
        QCOMPARE(button.width(), 43);
        // Integer division: 43 / 5 = 8. width() still reports the whole strip.
        QCOMPARE(button.frameWidth(), 8);
        // With the button at 0, column 8 equals the frame width and is already outside.
        QVERIFY(button.inside(7, 3));
        QVERIFY(!button.inside(8, 3));
    }

    void pressAndRelease_data()
    {
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<int>("down");
        QTest::addColumn<int>("clicked");
        // in and in2 lie inside the button placed at (10, 20); out has x 40, far past its last
        // column, 17.
        const QPoint in(13, 23), in2(16, 24), out(40, 23);
        QTest::newRow("inside, inside") << in << in2 << 0 << 0;
        QTest::newRow("inside, outside") << in << out << 0 << -1;
        QTest::newRow("outside, inside") << out << in << -1 << -1;
        QTest::newRow("outside, outside") << out << out << -1 << -1;
        // Column 10 is the left edge, which inside rejects, so a release there cancels the click.
        QTest::newRow("release on the edge") << in << QPoint(10, 23) << 0 << -1;
    }
    void pressAndRelease()
    {
        QFETCH(QPoint, press);
        QFETCH(QPoint, release);
        QFETCH(int, down);
        QFETCH(int, clicked);
        BitmapButtonArray buttons;
        buttons.add(m_strip, QString());
        buttons.move(0, 10, 20);
        QCOMPARE(buttons.mouseDown(press.x(), press.y()), down);
        // Only a press that hit the button marks it pressed, and the release clears the mark
        // wherever it happens.
        QCOMPARE(buttons.item(0)->isPressed(), down == 0);
        QCOMPARE(buttons.mouseUp(release.x(), release.y()), clicked);
        QVERIFY(!buttons.item(0)->isPressed());
        // The click sound is requested exactly once, and only when press and release both land
        // inside.
        QCOMPARE(m_sounds.count(QStringLiteral("Sound\\button.wav")), clicked == 0 ? 1 : 0);
    }

    void pressedFaceFollowsPointer()
    {
        BitmapButtonArray buttons;
        buttons.add(m_strip, QString());
        BitmapButton *b = buttons.item(0);
        // The button sits at (0, 0). The first move reports a hover change on button 0.
        QCOMPARE(buttons.mouseMove(3, 3), 0);
        QCOMPARE(buttons.mouseDown(3, 3), 0);
        QCOMPARE(b->faceFrame(), 2);
        // Moving off the button while it is held still reports button 0, and the face drops to the
        // normal frame rather than the hover frame.
        QCOMPARE(buttons.mouseMove(30, 3), 0);
        QCOMPARE(b->faceFrame(), 0);
        QCOMPARE(render(buttons).pixel(3, 3), Faces[0]);
        // Coming back while still held shows the pressed face again, both in faceFrame and in the
        // painted pixel.
        QCOMPARE(buttons.mouseMove(4, 3), 0);
        QCOMPARE(b->faceFrame(), 2);
        QCOMPARE(render(buttons).pixel(3, 3), Faces[2]);
    }

    void overlapGoesToLowerIndex()
    {
        BitmapButtonArray buttons;
        buttons.add(m_strip, QString());
        buttons.add(m_strip, QString());
        // The buttons overlap in columns 4 to 7, so the point (5, 3) is inside both.
        buttons.move(0, 0, 0);
        buttons.move(1, 3, 0);
        // The higher index is drawn on top...
        buttons.item(1)->setEnabled(false);
        // Button 1 is disabled only so that its distinct face proves it was painted after button
        // 0.
        QCOMPARE(render(buttons).pixel(5, 3), Faces[3]);
        buttons.item(1)->setEnabled(true);
        // ...but the press and the click go to the lower one.
        QCOMPARE(buttons.mouseDown(5, 3), 0);
        QVERIFY(!buttons.item(1)->isPressed());
        // The click is reported for button 0, the button that holds the press.
        QCOMPARE(buttons.mouseUp(5, 3), 0);
    }

    void releaseVisitsAllAndReportsHighest()
    {
        BitmapButtonArray buttons;
        buttons.add(m_strip, QString());
        buttons.add(m_strip, QString());
        buttons.item(0)->setVisible(false);
        // With button 0 hidden, the press falls through to button 1, which stays pressed.
        QCOMPARE(buttons.mouseDown(3, 3), 1);
        buttons.item(0)->setVisible(true);
        // Now both buttons are pressed at once.
        QCOMPARE(buttons.mouseDown(3, 3), 0);
        // The release clears every pressed button, plays a click for each, and returns the highest
        // index that clicked.
        QCOMPARE(buttons.mouseUp(3, 3), 1);
        QVERIFY(!buttons.item(0)->isPressed());
        QVERIFY(!buttons.item(1)->isPressed());
        QCOMPARE(m_sounds.count(QStringLiteral("Sound\\button.wav")), 2);
    }

    void hoverChangeReportedOnce()
    {
        BitmapButtonArray buttons;
        buttons.add(m_strip, QString());
        buttons.add(m_strip, QString());
        // The buttons sit side by side: columns 1 to 7 belong to button 0 and 9 to 15 to button 1.
        buttons.move(0, 0, 0);
        buttons.move(1, 8, 0);
        QCOMPARE(buttons.mouseMove(3, 3), 0);
        // Staying on the same button is not a change, so -1 is returned and no sound is added.
        QCOMPARE(buttons.mouseMove(4, 3), -1);
        QCOMPARE(m_sounds, QStringList{QStringLiteral("Sound\\move.wav")});
        // Straight onto the neighbour: only the first change is reported.
        QCOMPARE(buttons.mouseMove(11, 3), 0);
        QCOMPARE(buttons.item(0)->hover(), 0);
        QCOMPARE(buttons.item(1)->hover(), 0);
        // The next move reports the entry onto button 1 that was held back before.
        QCOMPARE(buttons.mouseMove(12, 3), 1);
        QCOMPARE(buttons.item(1)->hover(), 1);
        QCOMPARE(buttons.mouseMove(12, 4), -1);
        // The leave and the entry together add only one more sound.
        QCOMPARE(m_sounds.size(), 2);
    }

    void disabledButton()
    {
        BitmapButtonArray buttons;
        buttons.add(m_strip, QString());
        BitmapButton *b = buttons.item(0);
        QCOMPARE(buttons.mouseMove(3, 3), 0);
        QCOMPARE(buttons.mouseDown(3, 3), 0);
        // Disabling keeps the hover and pressed flags but shows frame 3.
        b->setEnabled(false);
        QCOMPARE(b->faceFrame(), 3);
        QCOMPARE(render(buttons).pixel(3, 3), Faces[3]);
        // While the button is disabled, moves, releases and presses are all ignored and return -1.
        QCOMPARE(buttons.mouseMove(30, 3), -1);
        QCOMPARE(buttons.mouseUp(3, 3), -1);
        QCOMPARE(buttons.mouseDown(3, 3), -1);
        // Flags are kept while disabled and show again when enabled.
        QVERIFY(b->isPressed());
        QCOMPARE(b->hover(), 1);
        b->setEnabled(true);
        // Re-enabled with both flags still set, the button shows the pressed frame.
        QCOMPARE(b->faceFrame(), 2);
        // Only the hover sound is recorded; the ignored release played no click.
        QCOMPARE(m_sounds, QStringList{QStringLiteral("Sound\\move.wav")});
    }

    void invisibleButton()
    {
        BitmapButtonArray buttons;
        buttons.add(m_strip, QString());
        buttons.add(m_strip, QString());
        buttons.item(0)->setVisible(false);
        // Button 1 is moved away first, so only the hidden button 0 covers (3, 3).
        buttons.move(1, 30, 0);
        const QImage picture = render(buttons);
        // A hidden button paints nothing, not even its mask pixel at (0, 0).
        QCOMPARE(picture.pixel(3, 3), Background);
        QCOMPARE(picture.pixel(0, 0), Background);
        QCOMPARE(buttons.mouseMove(3, 3), -1);
        QCOMPARE(buttons.mouseDown(3, 3), -1);
        QCOMPARE(buttons.mouseUp(3, 3), -1);
        QVERIFY(m_sounds.isEmpty());
        // Over a visible button it does not get in the way.
        buttons.move(1, 0, 0);
        // A hidden button takes no events even when it lies under a visible one, so the visible
        // button gets them.
        QCOMPARE(buttons.mouseDown(3, 3), 1);
        QCOMPARE(buttons.mouseUp(3, 3), 1);
    }

    void paintedFrame_data()
    {
        QTest::addColumn<bool>("hover");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("frame");
        // The table gives the rules: disabled beats everything, and a press with the pointer away
        // shows frame 0.
        QTest::newRow("normal") << false << false << true << 0;
        QTest::newRow("hover") << true << false << true << 1;
        QTest::newRow("pressed") << true << true << true << 2;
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
        BitmapButtonArray buttons;
        buttons.add(m_strip, QString());
        buttons.move(0, 20, 10);
        // The button's frame starts at (20, 10); (23, 13) is inside it.
        if (hover)
            buttons.mouseMove(23, 13);
        if (pressed) {
            // For the "pointer away" row, the press starts inside and the pointer then leaves to
            // (50, 13).
            buttons.mouseDown(23, 13);
            if (!hover)
                buttons.mouseMove(50, 13);
        }
        buttons.item(0)->setEnabled(enabled);
        QCOMPARE(buttons.item(0)->faceFrame(), frame);

        const QImage picture = render(buttons);
        // Every inner pixel must show the chosen face, because the mask is black there.
        for (int y = 1; y < FrameH - 1; ++y)
            for (int x = 1; x < FrameW - 1; ++x)
                QCOMPARE(picture.pixel(20 + x, 10 + y), Faces[frame]);
        // Margin: the face is black and the mask white, the background shows.
        QCOMPARE(picture.pixel(20 + FrameW - 1, 10), Background);
        // Bottom-left margin pixel: the white mask keeps the background and the black face adds
        // nothing.
        QCOMPARE(picture.pixel(20, 10 + FrameH - 1), Background);
        // Bitwise: (background AND grey mask) OR face.
        QCOMPARE(picture.pixel(20, 10), (Background & GreyMask) | DimFace);
        // Outside the frame nothing changes.
        QCOMPARE(picture.pixel(19, 10), Background);
        // Column 28 is the first one past the frame.
        QCOMPARE(picture.pixel(20 + FrameW, 10), Background);
    }

    void missingStripIsInert()
    {
        BitmapButtonArray buttons;
        // add still creates an item for a file that does not exist.
        buttons.add(m_dir.filePath("nothere.bmp"), QString());
        BitmapButton *b = buttons.item(0);
        QVERIFY(b);
        QCOMPARE(b->width(), 0);
        QCOMPARE(b->height(), 0);
        QVERIFY(b->image().isNull());
        // An empty button answers no point, including (0, 0) and negative coordinates.
        for (const QPoint p : {QPoint(0, 0), QPoint(1, 1), QPoint(-1, -1)}) {
            QCOMPARE(buttons.mouseMove(p.x(), p.y()), -1);
            QCOMPARE(buttons.mouseDown(p.x(), p.y()), -1);
            QCOMPARE(buttons.mouseUp(p.x(), p.y()), -1);
        }
        QImage picture = render(buttons);
        QCOMPARE(picture.pixel(0, 0), Background);
        QVERIFY(m_sounds.isEmpty());
    }

    void unreadableStripIsInert()
    {
        const QString path = m_dir.filePath("garbage.bmp");
        // The file starts with the bitmap signature "BM" but is not a bitmap.
        QVERIFY(TestKit::writeFile(path, "BM this is not a bitmap"));
        BitmapButton button(path);
        QCOMPARE(button.width(), 0);
        // A button whose strip failed to load has width 0, so no point is inside it.
        QVERIFY(!button.inside(1, 1));
    }

    void arrayBounds()
    {
        BitmapButtonArray buttons;
        // Sixty names are offered, but the array keeps no more than 50.
        for (int i = 0; i < 60; ++i)
            buttons.add(m_strip, QStringLiteral("b%1").arg(i));
        QCOMPARE(buttons.count(), 50);
        QVERIFY(!buttons.item(-1));
        QVERIFY(!buttons.item(50));
        QCOMPARE(buttons.item(49)->name(), QStringLiteral("b49"));
        // Moves at out-of-range indexes are ignored and change no button.
        buttons.move(50, 5, 5);
        buttons.move(-1, 5, 5);
        buttons.move(7, 100, 200);
        QCOMPARE(buttons.item(7)->left(), 100);
        QCOMPARE(buttons.item(7)->top(), 200);
        // Moving button 7 leaves its neighbour at its default place.
        QCOMPARE(buttons.item(8)->left(), 0);
    }
};

QTEST_MAIN(TestBitButton)
#include "tst_bitmapbutton.moc"
