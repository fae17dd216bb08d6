/*
 * Checks the message boxes opened through the dialogs wrapper: caption, text, icon, buttons, the
 * yes/no answer and whether a box is kept above other windows. Each test arms answerNextBox before
 * the blocking call. The zero timer it sets fires inside the box's modal loop, reads the box into
 * the member fields and presses a button, so the call returns and the fields can be compared.
 */
#include "ui/qtdialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

// The boxes as the user meets them: caption, text, icon and buttons as given.
class QtDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void messageShowsWhatItIsGiven_data();
    void messageShowsWhatItIsGiven();
    void yesNoAnswers_data();
    void yesNoAnswers();
    void boxesStayAboveTheDownloadWindow();

private:
    // Reads the box that is open next and presses one of its buttons.
    void answerNextBox(QMessageBox::StandardButton press);

    QString m_caption, m_text;
    QMessageBox::Icon m_icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons m_buttons;
    // Whether the box carried Qt::WindowStaysOnTopHint.
    bool m_onTop = false;
};

void QtDialogsTest::answerNextBox(QMessageBox::StandardButton press)
{
    QTimer::singleShot(0, this, [this, press] {
        // The box is found as the active modal widget; if there is none, the cast gives null and
        // the check fails inside the timer.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        m_caption = box->windowTitle();
        m_text = box->text();
        m_icon = box->icon();
        m_buttons = box->standardButtons();
        m_onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        box->button(press)->click();
    });
}

void QtDialogsTest::messageShowsWhatItIsGiven_data()
{
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("expected");
    QTest::newRow("information") << int(BoxIcon::Information) << int(QMessageBox::Information);
    QTest::newRow("warning") << int(BoxIcon::Warning) << int(QMessageBox::Warning);
    // Error maps to Qt's Critical icon, the only name that differs.
    QTest::newRow("error") << int(BoxIcon::Error) << int(QMessageBox::Critical);
    QTest::newRow("none") << int(BoxIcon::None) << int(QMessageBox::NoIcon);
}

void QtDialogsTest::messageShowsWhatItIsGiven()
{
    QFETCH(int, icon);
    QFETCH(int, expected);
    // The wrapper gets an owner widget that is never shown; the box is still expected to open and
    // be answered.
    QWidget hiddenOwner;
    QtDialogs dialogs(&hiddenOwner);
    answerNextBox(QMessageBox::Ok);
    dialogs.message(QStringLiteral("塔凛提示"), QStringLiteral("请输入正确的用户名。"), BoxIcon(icon));
    QCOMPARE(m_caption, QStringLiteral("塔凛提示"));
    QCOMPARE(m_text, QStringLiteral("请输入正确的用户名。"));
    QCOMPARE(int(m_icon), expected);
    QCOMPARE(m_buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

void QtDialogsTest::yesNoAnswers_data()
{
    QTest::addColumn<int>("press");
    QTest::addColumn<bool>("answer");
    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("no") << int(QMessageBox::No) << false;
}

void QtDialogsTest::yesNoAnswers()
{
    QFETCH(int, press);
    QFETCH(bool, answer);
    QtDialogs dialogs;
    answerNextBox(QMessageBox::StandardButton(press));
    QCOMPARE(dialogs.askYesNo(QStringLiteral("信息"), QStringLiteral("是否下载安装？")), answer);
    QCOMPARE(m_caption, QStringLiteral("信息"));
    QCOMPARE(m_icon, QMessageBox::Question);
    // For both presses the box shows the question icon and exactly Yes and No; Yes answers true.
    QCOMPARE(m_buttons, QMessageBox::Yes | QMessageBox::No);
}

// "正在下载，请稍后" and the rest never open under a window that stays on top.
void QtDialogsTest::boxesStayAboveTheDownloadWindow()
{
    QtDialogs dialogs;
    answerNextBox(QMessageBox::Ok);
    dialogs.message(QStringLiteral("塔凛e站"), QStringLiteral("正在下载，请稍后"), BoxIcon::None);
    // With no on-top window shown, the box does not take the hint.
    QVERIFY(!m_onTop);

    // Once a window with the on-top hint is shown, message and askYesNo boxes both take the hint
    // too, so they do not open behind it.
    QWidget download(nullptr, Qt::WindowStaysOnTopHint);
    download.show();
    answerNextBox(QMessageBox::Ok);
    dialogs.message(QStringLiteral("塔凛e站"), QStringLiteral("正在下载，请稍后"), BoxIcon::None);
    QVERIFY(m_onTop);
    answerNextBox(QMessageBox::No);
    dialogs.askYesNo(QStringLiteral("信息"), QStringLiteral("你尚未安装此游戏，要下载安装么？"));
    QVERIFY(m_onTop);
}

QTEST_MAIN(QtDialogsTest)
#include "tst_qtdialogs.moc"
