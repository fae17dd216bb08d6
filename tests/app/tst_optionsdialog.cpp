/*
 * Drives the options dialog's start-with-desktop checkbox against a real settings object and an
 * autostart entry kept under a temporary config home. init puts every test at the flag on with the
 * entry written. The dialog gets a callback that writes or removes the entry, so OK is expected to
 * apply both the flag and the entry, and Cancel neither.
 */
#include "app/optionsdialog.h"
#include "desktop/autostart.h"
#include "store/settings.h"
#include "tests/app/appfixture.h"

#include <QCheckBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace AppFixture;

class OptionFormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void showReflectsTheFlag_data();
    void showReflectsTheFlag();
    void okUncheckedRemovesEntry();
    void okCheckedWritesEntryAgain();
    void cancelChangesNothing();
    void showModalReturnsAfterOk();

private:
    OptionsDialog *makeForm();

    QTemporaryDir m_home;
    QString m_folder;
    Settings m_settings;
    // A path with a blank in it, so the entry must keep it as one argument.
    const QString m_program = QStringLiteral("/opt/Tavrin Hub/tavrinhub");
};

void OptionFormTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Set once, before any test, so the entry and the registry file land in the temporary folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path()));
    qputenv("TAVRINHUB_REGISTRY", QFile::encodeName(m_home.filePath("registry.reg")));
    m_folder = m_home.path() + "/program/";
    QVERIFY(makeProgramFolder(m_folder));
}

void OptionFormTest::init()
{
    m_settings.setAutorun(true);
    QVERIFY(Autostart::write(m_program));
    // Confirms the redirect took effect before any test rewrites or removes the entry.
    QVERIFY(Autostart::entryPath().startsWith(m_home.path()));
}

OptionsDialog *OptionFormTest::makeForm()
{
    return new OptionsDialog(
        m_settings,
        [this](bool enable) {
            if (enable)
                Autostart::write(m_program);
            else
                Autostart::remove();
        },
        m_folder);
}

void OptionFormTest::showReflectsTheFlag_data()
{
    QTest::addColumn<bool>("flag");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void OptionFormTest::showReflectsTheFlag()
{
    QFETCH(bool, flag);
    std::unique_ptr<OptionsDialog> form(makeForm());
    QCOMPARE(form->size(), QSize(304, 154));
    QCOMPARE(form->startWithDesktopBox->text(), QStringLiteral("开机时自动启动"));
    QCOMPARE(form->startWithDesktopBox->geometry(), QRect(72, 48, 169, 17));
    // The flag changes after construction, so the checkbox must read it when shown, not when
    // built.
    m_settings.setAutorun(flag);
    form->show();
    QCOMPARE(form->startWithDesktopBox->isChecked(), flag);
}

void OptionFormTest::okUncheckedRemovesEntry()
{
    std::unique_ptr<OptionsDialog> form(makeForm());
    form->show();
    form->startWithDesktopBox->setChecked(false);
    clickButton(form->acceptButton());
    QVERIFY(form->isHidden());
    QVERIFY(!Autostart::exists());
    QVERIFY(!m_settings.autorun());
    // Opened again in the same run: unchecked.
    form->show();
    QVERIFY(!form->startWithDesktopBox->isChecked());
}

void OptionFormTest::okCheckedWritesEntryAgain()
{
    // The opposite of init's state: no entry and the flag off.
    QVERIFY(Autostart::remove());
    m_settings.setAutorun(false);
    std::unique_ptr<OptionsDialog> form(makeForm());
    form->show();
    form->startWithDesktopBox->setChecked(true);
    clickButton(form->acceptButton());
    QVERIFY(m_settings.autorun());
    // value_or turns a missing entry into an empty list, which then fails the comparison.
    QCOMPARE(Autostart::execArguments().value_or(QStringList()), (QStringList{m_program, "/background"}));
}

void OptionFormTest::cancelChangesNothing()
{
    std::unique_ptr<OptionsDialog> form(makeForm());
    form->show();
    // Unchecked but then cancelled: the entry, the flag and the box on the next show all stay as
    // init left them.
    form->startWithDesktopBox->setChecked(false);
    clickButton(form->cancelButton());
    QVERIFY(form->isHidden());
    QVERIFY(Autostart::exists());
    QVERIFY(m_settings.autorun());
    form->show();
    QVERIFY(form->startWithDesktopBox->isChecked());
}

void OptionFormTest::showModalReturnsAfterOk()
{
    std::unique_ptr<OptionsDialog> form(makeForm());
    // The zero timer fires inside showModal's own loop, so it can press OK while that call is
    // blocked; form outlives the call.
    QTimer::singleShot(0, this, [&] {
        form->startWithDesktopBox->setChecked(false);
        clickButton(form->acceptButton());
    });
    form->showModal(nullptr);
    QVERIFY(form->isHidden());
    QVERIFY(!m_settings.autorun());
}

QTEST_MAIN(OptionFormTest)
#include "tst_optionsdialog.moc"
