#include "install/setupinstaller.h"

#include "install/httpdownload.h"
#include "install/installlog.h"
#include "install/programrunner.h"
#include "platform/dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {

const QString AppTitle = QStringLiteral("塔凛e站");
const QString FailureCaption = QStringLiteral("提示信息");
const QString DownloadFailed = QStringLiteral("自动更新游戏失败，请至游戏官方网站下载");

} // namespace

SetupInstaller::SetupInstaller(Parts parts, Dialogs &dialogs, ProgramRunner &runner, QObject *parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_dialogs(dialogs)
    , m_runner(runner)
    , m_download(new HttpDownload(this))
{
    connect(m_download, &HttpDownload::connected, this, [this] { m_view->setStatus(QStringLiteral("开始下载")); });
    connect(m_download, &HttpDownload::packetReceived, this,
            [this](qint64 received, qint64 total) { m_view->setProgress(received, total); });
    connect(m_download, &HttpDownload::retrying, this, [this](int, int delayMs, qint64, const QString &) {
        m_view->setStatus(QStringLiteral("下载中断，%1秒后重新连接").arg((delayMs + 999) / 1000));
    });
    setView(nullptr);
}

SetupInstaller::~SetupInstaller() = default;

void SetupInstaller::setView(DownloadView *view)
{
    if (m_view)
        m_view->setCancelAction({});
    m_view = view ? view : &m_headless;
    m_view->setCancelAction([this] { m_download->abort(); });
}

QString SetupInstaller::setupFilePath(int32_t id) const
{
    return m_parts.programFolder + QStringLiteral("Setup/") + QString::number(id) + QStringLiteral(".exe");
}

QProcessEnvironment SetupInstaller::setupEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString folder = m_parts.programFolder;
    if (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    QStringList path {folder};
    // An installed client's tavrinhub-reg is beside the program, not in its program folder.
    const QString programDir = QCoreApplication::applicationDirPath();
    if (!programDir.isEmpty() && programDir != folder)
        path << programDir;
    if (!environment.value(QStringLiteral("PATH")).isEmpty())
        path << environment.value(QStringLiteral("PATH"));
    environment.insert(QStringLiteral("PATH"), path.join(u':'));
    if (!m_parts.registryPath.isEmpty())
        environment.insert(QStringLiteral("TAVRINHUB_REGISTRY"), m_parts.registryPath);
    return environment;
}

void SetupInstaller::installGame(int32_t id, const QString &downloadAddress)
{
    run(Kind::Install, id, downloadAddress);
}

bool SetupInstaller::updateGame(int32_t id, const QString &downloadAddress)
{
    return run(Kind::Update, id, downloadAddress);
}

void SetupInstaller::uninstallGame(const QString &gameName, const std::optional<UninstallCommand> &uninstaller)
{
    if (m_busy || !m_view->isFinished()) {
        m_dialogs.message(AppTitle, QStringLiteral("正在下载，请稍后"), BoxIcon::None);
        return;
    }
    if (!uninstaller) {
        m_dialogs.message(FailureCaption,
                          QStringLiteral("没有找到“%1”的卸载程序，没有删除任何文件。").arg(gameName), BoxIcon::None);
        return;
    }
    if (!m_dialogs.askYesNo(QStringLiteral("信息"), QStringLiteral("确定要卸载“%1”吗？").arg(gameName)))
        return;

    m_busy = true;
    qCInfo(lcInstall).noquote() << "uninstall of" << gameName << "with" << uninstaller->commandLine;
    const ProgramRunner::Outcome outcome =
        uninstaller->windows
            ? m_runner.runWindowsCommandLine(uninstaller->commandLine, m_parts.programFolder, setupEnvironment())
            : m_runner.runAndWait(uninstaller->commandLine, {}, m_parts.programFolder, setupEnvironment());
    m_busy = false;
    if (outcome == ProgramRunner::Outcome::NotStarted) {
        QString text = QStringLiteral("启动“%1”的卸载程序失败").arg(gameName);
        const QString detail = m_runner.failureDetail();
        if (!detail.isEmpty())
            text += QStringLiteral("\n\n") + detail;
        m_dialogs.message(FailureCaption, text, BoxIcon::None);
        return;
    }
    if (outcome == ProgramRunner::Outcome::Ended)
        emit installedGamesChanged();
}

void SetupInstaller::reportDownloadFailure(bool withErrorIcon)
{
    m_dialogs.message(FailureCaption, DownloadFailed, withErrorIcon ? BoxIcon::Error : BoxIcon::None);
    if (m_parts.openAddress && m_parts.homePage.isValid())
        m_parts.openAddress(m_parts.homePage);
}

bool SetupInstaller::run(Kind kind, int32_t id, const QString &downloadAddress)
{
    const bool update = kind == Kind::Update;
    // A setup program still running counts as busy too: its end refreshes the icons.
    if (m_busy || !m_view->isFinished()) {
        m_dialogs.message(AppTitle, QStringLiteral("正在下载，请稍后"), BoxIcon::None);
        return false;
    }
    const QString question = update ? QStringLiteral("该游戏已经有了更新版本，您要更新安装么？")
                                    : QStringLiteral("你尚未安装此游戏，要下载安装么？");
    if (!m_dialogs.askYesNo(QStringLiteral("信息"), question))
        return false;

    struct BusyGuard
    {
        bool &busy;
        explicit BusyGuard(bool &flag) : busy(flag) { busy = true; }
        ~BusyGuard() { busy = false; }
    } guard(m_busy);

    QDir().mkpath(m_parts.programFolder + QStringLiteral("Setup"));
    const QString setupPath = setupFilePath(id);
    if (QFile::exists(setupPath) && !QFile::remove(setupPath))
        qCWarning(lcInstall).noquote() << "the old setup file could not be deleted:" << setupPath;

    m_view->setGameName(m_parts.gameName ? m_parts.gameName(id) : QString());
    m_view->begin(setupPath);
    qCInfo(lcInstall).noquote() << (update ? "update" : "install") << "of game" << id << "from" << downloadAddress;
    const HttpDownload::Result result = m_download->get(downloadAddress, setupPath);

    if (result == HttpDownload::Result::FileError) {
        m_view->end();
        qCWarning(lcInstall).noquote() << "setup download of game" << id << "failed:" << m_download->errorString();
        reportDownloadFailure(true);
        return false;
    }
    if (!m_view->isFinished())
        m_view->end();
    switch (result) {
    case HttpDownload::Result::Succeeded:
        break;
    case HttpDownload::Result::Failed:
        reportDownloadFailure(false);
        return true;
    default:
        // Cancelled, or the program is ending.
        return true;
    }

    const ProgramRunner::Outcome outcome =
        m_runner.runAndWait(m_view->setupPath(), {}, m_parts.programFolder, setupEnvironment());
    if (outcome == ProgramRunner::Outcome::Abandoned || outcome == ProgramRunner::Outcome::Cancelled)
        return true;
    if (outcome == ProgramRunner::Outcome::NotStarted) {
        QString text = QStringLiteral("启动游戏安装程序失败");
        const QString detail = m_runner.failureDetail();
        if (!detail.isEmpty())
            text += QStringLiteral("\n\n") + detail;
        m_dialogs.message(FailureCaption, text, BoxIcon::None);
        if (update)
            return false;
    }
    emit installIconsChanged();
    return true;
}
