#include "install/setupinstaller.h"

#include "install/httpdownload.h"
#include "install/installlog.h"
#include "install/programrunner.h"
#include "ui/dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <utility>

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
            [this](qint64 received, qint64 total) {
                m_view->setProgress(received, total);
                emit downloadProgress(m_currentName, received, total);
            });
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
    m_view->setQueued(int(m_queue.size()));
    m_view->setCancelAction([this] {
        m_download->abort();
        if (!m_queue.isEmpty()
            && m_dialogs.askYesNo(QStringLiteral("信息"),
                                  QStringLiteral("还有%1个游戏等待下载，要一起取消么？").arg(m_queue.size())))
            dropQueue();
    });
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
    if (!m_queue.isEmpty())
        startNextSoon();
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
    const bool busyNow = m_busy || !m_view->isFinished();
    const bool alreadyThere = (busyNow && m_current == id)
        || std::any_of(m_queue.cbegin(), m_queue.cend(), [id](const Pending &p) { return p.id == id; });
    if (alreadyThere) {
        m_dialogs.message(AppTitle, QStringLiteral("正在下载，请稍后"), BoxIcon::None);
        return false;
    }
    const QString question = update ? QStringLiteral("该游戏已经有了更新版本，您要更新安装么？")
                                    : QStringLiteral("你尚未安装此游戏，要下载安装么？");
    if (!m_dialogs.askYesNo(QStringLiteral("信息"), question))
        return false;
    // The answer may have come after the other one ended.
    if (m_busy || !m_view->isFinished() || !m_queue.isEmpty()) {
        m_queue.append({kind, id, downloadAddress});
        m_view->setQueued(int(m_queue.size()));
        qCInfo(lcInstall).noquote() << (update ? "update" : "install") << "of game" << id << "queued, place"
                                    << m_queue.size();
        QString name = m_parts.gameName ? m_parts.gameName(id) : QString();
        name = name.isEmpty() ? QStringLiteral("该游戏") : QStringLiteral("“%1”").arg(name);
        m_dialogs.message(AppTitle, QStringLiteral("%1已加入下载队列，将在前面的下载完成后开始。").arg(name),
                          BoxIcon::Information);
        startNextSoon();
        // Nothing more for the caller: the old version is not started either.
        return true;
    }
    return carryOut(kind, id, downloadAddress);
}

void SetupInstaller::startNextSoon()
{
    // Never inside the flow that just ended: its caller is still on the stack.
    QMetaObject::invokeMethod(this, &SetupInstaller::startNext, Qt::QueuedConnection);
}

void SetupInstaller::startNext()
{
    if (m_busy || !m_view->isFinished() || m_queue.isEmpty())
        return;
    const Pending next = m_queue.takeFirst();
    m_view->setQueued(int(m_queue.size()));
    carryOut(next.kind, next.id, next.address);
}

int SetupInstaller::dropQueue()
{
    const int dropped = int(m_queue.size());
    m_queue.clear();
    m_view->setQueued(0);
    if (dropped)
        qCInfo(lcInstall) << dropped << "queued installs dropped";
    return dropped;
}

bool SetupInstaller::carryOut(Kind kind, int32_t id, const QString &downloadAddress)
{
    const bool update = kind == Kind::Update;
    // Every way out below says how it ended.
    struct BusyGuard
    {
        SetupInstaller &installer;
        Outcome outcome = Outcome::Cancelled;
        BusyGuard(SetupInstaller &owner, int32_t id) : installer(owner)
        {
            installer.m_busy = true;
            installer.m_current = id;
            installer.m_currentName = installer.m_parts.gameName ? installer.m_parts.gameName(id) : QString();
        }
        ~BusyGuard()
        {
            const QString name = std::exchange(installer.m_currentName, QString());
            installer.m_busy = false;
            installer.m_current.reset();
            emit installer.installEnded(name, outcome);
            if (!installer.m_queue.isEmpty())
                installer.startNextSoon();
        }
    } guard(*this, id);

    QDir().mkpath(m_parts.programFolder + QStringLiteral("Setup"));
    const QString setupPath = setupFilePath(id);
    if (QFile::exists(setupPath) && !QFile::remove(setupPath))
        qCWarning(lcInstall).noquote() << "the old setup file could not be deleted:" << setupPath;

    m_view->setGameName(m_currentName);
    m_view->begin(setupPath);
    qCInfo(lcInstall).noquote() << (update ? "update" : "install") << "of game" << id << "from" << downloadAddress;
    const HttpDownload::Result result = m_download->get(downloadAddress, setupPath);

    if (result == HttpDownload::Result::FileError) {
        m_view->end();
        qCWarning(lcInstall).noquote() << "setup download of game" << id << "failed:" << m_download->errorString();
        guard.outcome = Outcome::Failed;
        reportDownloadFailure(true);
        return false;
    }
    if (!m_view->isFinished())
        m_view->end();
    switch (result) {
    case HttpDownload::Result::Succeeded:
        break;
    case HttpDownload::Result::Failed:
        guard.outcome = Outcome::Failed;
        reportDownloadFailure(false);
        return true;
    case HttpDownload::Result::Abandoned:
        // The program is ending: nothing more starts.
        dropQueue();
        return true;
    default:
        // Cancelled.
        return true;
    }

    const ProgramRunner::Outcome outcome =
        m_runner.runAndWait(m_view->setupPath(), {}, m_parts.programFolder, setupEnvironment());
    if (outcome == ProgramRunner::Outcome::Abandoned) {
        dropQueue();
        return true;
    }
    if (outcome == ProgramRunner::Outcome::Cancelled)
        return true;
    if (outcome == ProgramRunner::Outcome::NotStarted) {
        guard.outcome = Outcome::Failed;
        QString text = QStringLiteral("启动游戏安装程序失败");
        const QString detail = m_runner.failureDetail();
        if (!detail.isEmpty())
            text += QStringLiteral("\n\n") + detail;
        m_dialogs.message(FailureCaption, text, BoxIcon::None);
        if (update)
            return false;
    } else {
        // A setup that ends with an error code (NSIS: 1 cancelled, 2 aborted)
        // has not installed the game; the icons are looked at all the same.
        guard.outcome = m_runner.lastExitCode() == 0 ? Outcome::Installed : Outcome::Failed;
    }
    emit installIconsChanged();
    return true;
}
