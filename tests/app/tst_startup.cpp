/*
 * Checks start-up helpers: the registry values written at each start, leaving an unreadable
 * registry file alone, the start-with-desktop flag read from set.ini, the text taken from an
 * exception, Qt's Chinese translations, and an exception thrown out of an event handler. main
 * builds the program's own application object instead of using QTEST_MAIN, so the event-handler
 * test runs under it.
 */
#include "app/startup.h"
#include "files/registry.h"
#include "store/settings.h"
#include "tests/common/childprocess.h"
#include "tests/common/testkit.h"
#include "ui/skin.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <stdexcept>

namespace {

// An object whose event handler throws, as a failing handler would.
class Thrower : public QObject
{
public:
    // Throws only for QEvent::User; every other event goes to QObject as usual.
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::User)
            throw std::runtime_error("磁盘已满");
        return QObject::event(event);
    }
};

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void startValues_data();
    void startValues();
    void unreadableRegistryIsNotRewritten();
    void startWithDesktopFollowsTheSettings_data();
    void startWithDesktopFollowsTheSettings();
    void exceptionMessages();
    void qtSpeaksChinese();
    void handlerExceptionIsShownAndLoopGoesOn();
};

void StartupTest::startValues_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("plain") << "/opt/tavrin/tavrinhub";
    QTest::newRow("blanks and CJK") << "/home/玩家/My Games/tavrinhub";
}

void StartupTest::startValues()
{
    QFETCH(QString, program);
    QTemporaryDir dir;
    Registry registry(dir.filePath("registry.reg"));
    QString autostarted;
    // The callback receives the program path that writeStartupValues passes on.
    writeStartupValues(registry, program, [&](const QString &file) { autostarted = file; });
    QCOMPARE(autostarted, program);
    // ezpath is stored as a string value under Software\Tavrn.
    const RegistryValue ezpath = registry.value("Software\\Tavrn", "ezpath");
    QCOMPARE(ezpath.kind, RegistryValue::String);
    QCOMPARE(ezpath.text, program);
    // Every start writes them again.
    QVERIFY(registry.writeString("Software\\Tavrn", "ezpath", "old"));
    writeStartupValues(registry, program, nullptr);
    QCOMPARE(registry.value("Software\\TAVRN", "ezpath").text, program);
}

// It would lose every installed game to a file with only "ezpath" in it.
void StartupTest::unreadableRegistryIsNotRewritten()
{
    QTemporaryDir dir;
    // The folder is open to all, so only the file's own mode keeps it from being read.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::Permissions(0x7777)));
    const QString path = dir.filePath("registry.reg");
    QByteArray games = "Windows Registry Editor Version 5.00\n\n";
    // 200 installed-game keys, so a rewritten file could not pass for the same bytes.
    for (int id = 1; id <= 200; ++id)
        games += "[HKEY_CURRENT_USER\\Software\\Tavrn\\InstalledGame\\" + QByteArray::number(id) + "]\n\"Version\"=\"1\"\n\n";
    QVERIFY(TestKit::writeFile(path, games));
    // An empty permission set leaves the file unreadable except to root.
    QVERIFY(QFile::setPermissions(path, QFile::Permissions()));
    // withoutRoot runs the check where the mode bits apply; the registry's error string is
    // expected to say the file was left as it is.
    const int code = TestKit::withoutRoot([&] {
        Registry registry(path);
        writeStartupValues(registry, "/opt/tavrin/tavrinhub", nullptr);
        return registry.errorString().contains("left as it is");
    });
    // Permissions go back before any comparison, so the file can be read back and the temporary
    // folder removed even when a check fails.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(code, 0);
    QCOMPARE(TestKit::readFile(path), games);
}

void StartupTest::startWithDesktopFollowsTheSettings_data()
{
    QTest::addColumn<QByteArray>("settings"); // empty: no "set.ini"
    QTest::addColumn<bool>("wanted");
    // No file, no key or another section all give true; only autorun=0 in the option section, in
    // any letter case, turns it off.
    QTest::newRow("first start") << QByteArray() << true;
    QTest::newRow("switched on") << QByteArray("[option]\nautorun=1\n") << true;
    QTest::newRow("switched off") << QByteArray("[option]\nsaveuser=1\nautorun=0\n") << false;
    QTest::newRow("other case") << QByteArray("[OPTION]\nAutoRun=0\n") << false;
    QTest::newRow("no key") << QByteArray("[option]\nselect=1\n") << true;
    QTest::newRow("other section") << QByteArray("[other]\nautorun=0\n") << true;
}

void StartupTest::startWithDesktopFollowsTheSettings()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, wanted);
    QTemporaryDir dir;
    if (!settings.isEmpty())
        QVERIFY(TestKit::writeFile(dir.filePath("set.ini"), settings));
    QCOMPARE(Settings::readAutorun(dir.path() + '/'), wanted);
}

void StartupTest::exceptionMessages()
{
    const SkinError skin(QStringLiteral("/p/img/background.bmp"));
    // A SkinError yields its user message, which names the image file; a std exception yields
    // what(); anything else, here an int, yields an empty string.
    QCOMPARE(exceptionMessage(std::make_exception_ptr(skin)), skin.userMessage());
    QVERIFY(skin.userMessage().contains("background.bmp"));
    QCOMPARE(exceptionMessage(std::make_exception_ptr(std::runtime_error("坏了"))), QStringLiteral("坏了"));
    QCOMPARE(exceptionMessage(std::make_exception_ptr(42)), QString());
}

void StartupTest::handlerExceptionIsShownAndLoopGoesOn()
{
    QString shown;
    // The box is open inside the failed handler; read it and close it.
    QTimer watcher;
    // Polls every 20 ms because the box is modal and opens inside the failed handler, where no
    // code of the test runs.
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown = box->windowTitle() + '|' + box->text();
            box->accept();
        }
    });
    watcher.start(20);
    Thrower thrower;
    // Posted rather than sent, so the throw happens inside the event loop that QTRY_COMPARE spins.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    // The box caption is the application title and its text is the exception's message.
    QTRY_COMPARE(shown, AppTitle + QStringLiteral("|磁盘已满"));
    // The loop still delivers events afterwards.
    bool later = false;
    QTimer::singleShot(0, this, [&] { later = true; });
    QTRY_VERIFY(later);
}

void StartupTest::qtSpeaksChinese()
{
    // The failure message names the package that supplies Qt's translation files.
    QVERIFY2(installChineseTranslations(*qApp), "qt6-translations-l10n is not installed");
    QMessageBox box(QMessageBox::Question, "塔凛提示", "确定吗？", QMessageBox::Yes | QMessageBox::No);
    QVERIFY(box.button(QMessageBox::Yes)->text().startsWith(QStringLiteral("是")));
    QVERIFY(box.button(QMessageBox::No)->text().startsWith(QStringLiteral("否")));
    QLineEdit edit;
    QMenu *menu = edit.createStandardContextMenu();
    // Checks the first entry of a line edit's standard context menu; its text is printed on
    // failure.
    QVERIFY2(menu->actions().first()->text().startsWith(QStringLiteral("撤")), qPrintable(menu->actions().first()->text()));
    delete menu;
}

int main(int argc, char *argv[])
{
    // The program's own application class is constructed so that its event handling is what these
    // tests run under.
    TavrinApplication app(argc, argv);
    StartupTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
