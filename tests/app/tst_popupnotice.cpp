// The popup notice window on the offscreen platform, on a screen of its own
// 1024 x 768: the slide in and out, closing, the link and the text colour.
#include "tests/app/appfixture.h"
#include "ui/popupnoticewindow.h"
#include "ui/sound.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

using namespace AppFixture;

class PopupNoticeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void slidesUpAndRestsAboveTheBottom();
    void closingDuringTheSlideInReverses();
    void pressOnTheBackgroundClosesOnThePress();
    void closeButtonClosesOnTheRelease();
    void twoNoticesGiveTwoWindows();
    void textAndViewButtonOpenTheLink();
    void linkRules_data();
    void linkRules();

    // A slot because QDesktopServices::setUrlHandler calls it by name; each URL the notice would
    // open is recorded here rather than reaching the desktop.
    void openUrl(const QUrl &url) { m_opened << url; }

private:
    PopupNoticeWindow *make(const QString &text = QStringLiteral("新春斗地主大赛开始了"),
                            const QString &link = QStringLiteral("http://127.0.0.1:8080/"));

    QTemporaryDir m_dir;
    QString m_folder;
    QList<QUrl> m_opened;
    QStringList m_sounds;
    // The notice is given this rectangle as its screen, so every position below is worked from
    // 1024 x 768.
    const QRect m_screen{0, 0, 1024, 768};
};

void PopupNoticeTest::initTestCase()
{
    m_folder = m_dir.path() + '/';
    QVERIFY(makeProgramFolder(m_folder));
    // Every scheme a link could carry, allowed or not, is caught, so linkRules can see that a file
    // or ssh link is never opened.
    for (const char *scheme : {"http", "https", "file", "ssh"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "openUrl");
    // Each sound path the notice plays is recorded in m_sounds through this hook.
    Sound::setHook([this](const QString &path) { m_sounds << path; });
}

void PopupNoticeTest::init()
{
    m_opened.clear();
    m_sounds.clear();
}

void PopupNoticeTest::cleanupTestCase()
{
    for (const char *scheme : {"http", "https", "file", "ssh"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    // Handlers and the hook are removed at the end so nothing calls into this object after it is
    // gone.
    Sound::setHook({});
}

PopupNoticeWindow *PopupNoticeTest::make(const QString &text, const QString &link)
{
    return new PopupNoticeWindow(text, link, m_folder, m_screen);
}

void PopupNoticeTest::slidesUpAndRestsAboveTheBottom()
{
    QPointer<PopupNoticeWindow> notice = make();
    QCOMPARE(notice->size(), QSize(240, 160));
    // Built just below the bottom edge at the right: x = 1024 - 240 = 784, y = 768; the sound is
    // played at construction, before show.
    QCOMPARE(notice->pos(), QPoint(1024 - 240, 768));
    QCOMPARE(m_sounds, QStringList{m_folder + "wave/popmsg.wav"});
    QVERIFY(notice->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(notice->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!notice->parentWidget());
    notice->show();
    QVERIFY(notice->slidingIn());
    // Step by step as the timer makes them: 48 steps of 4 pixels.
    for (int step = 0; step < 48; ++step)
        notice->slideInStep();
    // 48 steps of 4 pixels move it from 768 to 768 - 192 = 576, so it rests 768 - 576 - 160 = 32
    // pixels above the bottom; the 49th step only ends the slide.
    QCOMPARE(notice->y(), 576);
    notice->slideInStep();
    QVERIFY(!notice->slidingIn());
    QCOMPARE(notice->y(), 576);
    QCOMPARE(notice->x(), 1024 - 240);
    delete notice;
}

void PopupNoticeTest::closingDuringTheSlideInReverses()
{
    QPointer<PopupNoticeWindow> notice = make();
    notice->show();
    for (int step = 0; step < 10; ++step)
        notice->slideInStep();
    // 10 steps give 768 - 40 = 728; closing then turns the motion round, and one out step moves it
    // down 4 to 732.
    QCOMPARE(notice->y(), 728);
    notice->startClosing();
    QVERIFY(!notice->slidingIn() && notice->slidingOut());
    notice->slideOutStep();
    QCOMPARE(notice->y(), 732);
    // Below the screen it closes and frees itself.
    QTRY_VERIFY_WITH_TIMEOUT(notice.isNull(), 5000);
}

void PopupNoticeTest::pressOnTheBackgroundClosesOnThePress()
{
    QPointer<PopupNoticeWindow> notice = make();
    notice->show();
    // Waits for the slide in to end so the press lands on a notice at rest.
    QTRY_VERIFY(!notice->slidingIn());
    // A press on the background starts the slide out at once, with no release needed.
    QTest::mousePress(notice, Qt::LeftButton, {}, QPoint(120, 20));
    QVERIFY(notice->slidingOut());
    QTRY_VERIFY_WITH_TIMEOUT(notice.isNull(), 5000);
}

void PopupNoticeTest::closeButtonClosesOnTheRelease()
{
    QPointer<PopupNoticeWindow> notice = make();
    notice->show();
    // (222, 7) is 3 pixels right of and below (219, 4), on the close button, which acts only on
    // release, unlike the background.
    const QPoint onClose(219 + 3, 4 + 3);
    SkinFixture::Pointer pointer(*notice);
    pointer.press(onClose);
    QVERIFY(!notice->slidingOut());
    pointer.release(onClose);
    QVERIFY(notice->slidingOut());
    QTRY_VERIFY_WITH_TIMEOUT(notice.isNull(), 5000);
}

void PopupNoticeTest::twoNoticesGiveTwoWindows()
{
    QPointer<PopupNoticeWindow> first = make(QStringLiteral("第一条"));
    first->show();
    QPointer<PopupNoticeWindow> second = make(QStringLiteral("第二条"));
    second->show();
    QTRY_VERIFY(!first->slidingIn() && !second->slidingIn());
    // Both notices rest in the same place, one over the other; closing the first leaves the second
    // shown and not sliding out.
    QCOMPARE(first->geometry(), second->geometry());
    QCOMPARE(first->text(), QStringLiteral("第一条"));
    QCOMPARE(second->text(), QStringLiteral("第二条"));
    first->startClosing();
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 5000);
    QVERIFY(second && second->isVisible() && !second->slidingOut());
    delete second;
}

void PopupNoticeTest::textAndViewButtonOpenTheLink()
{
    QPointer<PopupNoticeWindow> notice = make(QStringLiteral("新春斗地主大赛开始了"), QStringLiteral("127.0.0.1:8080/vip/"));
    notice->show();
    auto *text = notice->findChild<QLabel *>(QStringLiteral("noticeText"));
    QVERIFY(text);
    // The text sits 15 pixels in and 39 down, 209 wide so it ends at 224; its font is regular
    // while the window's is bold.
    QCOMPARE(text->geometry(), QRect(15, 39, 209, 76));
    QVERIFY(!text->font().bold() && notice->font().bold());
    QVERIFY(!notice->textRed());
    // The pointer passes over the text.
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 10), text->mapToGlobal(QPointF(20, 10)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(text, &move);
    // Hovering turns the text red, and the colour stays after the click and after the view button.
    QVERIFY(notice->textRed());
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(20, 10));
    QCOMPARE(m_opened, QList<QUrl>{QUrl("http://127.0.0.1:8080/vip/")});
    // The view button opens it too; the notice stays, and the text red.
    clickButton(notice->viewButton());
    QCOMPARE(m_opened.size(), 2);
    QVERIFY(!notice->slidingOut() && notice->isVisible());
    QVERIFY(notice->textRed());
    delete notice;
}

void PopupNoticeTest::linkRules_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("opened");
    QTest::newRow("http") << "http://127.0.0.1:8080/" << "http://127.0.0.1:8080/";
    QTest::newRow("https") << "https://example.com/a" << "https://example.com/a";
    QTest::newRow("no scheme") << "www.example.com/news" << "http://www.example.com/news";
    // For file, ssh and empty links no URL is opened at all; an empty expected value in this table
    // means no call.
    QTest::newRow("file") << "file:///etc/passwd" << "";
    QTest::newRow("ssh") << "ssh://player@host/" << "";
    QTest::newRow("empty") << "" << "";
}

void PopupNoticeTest::linkRules()
{
    QFETCH(QString, link);
    QFETCH(QString, opened);
    std::unique_ptr<PopupNoticeWindow> notice(make(QStringLiteral("通知"), link));
    // openLink is called directly on a window never shown, so only the link rules are checked.
    notice->openLink();
    QCOMPARE(m_opened.size(), opened.isEmpty() ? 0 : 1);
    if (!opened.isEmpty())
        QCOMPARE(m_opened[0].toString(), opened);
}

QTEST_MAIN(PopupNoticeTest)
#include "tst_popupnotice.moc"
