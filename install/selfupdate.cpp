/*
 * Downloads and installs a new client on a worker thread. start() either tells a package-managed
 * client once or runs fetch() on a QThread. fetch() downloads to the temporary file with a running
 * MD5, compares it with the announced digest, moves it into place and checks that the file there
 * is the one written. When the thread ends, finish() runs on this object's thread: it tells the
 * player and starts the updater, or clears m_underWay so a later announcement may try again.
 * stop() aborts the download under m_downloadLock and waits for the worker.
 */
#include "install/selfupdate.h"

#include "install/installlog.h"
#include "install/programrunner.h"
#include "ui/dialogs.h"

#include <QFile>
#include <QMutexLocker>
#include <QThread>

SelfUpdater::SelfUpdater(Parts parts, Dialogs &dialogs, ProgramRunner &runner, QObject *parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_dialogs(dialogs)
    , m_runner(runner)
{
}

SelfUpdater::~SelfUpdater()
{
    // The worker captures this, so it is stopped and joined before the object goes.
    stop();
}

SelfUpdater::Outcome SelfUpdater::fetch(const QUrl &source, const QString &temporary, const QString &final,
                                        const QByteArray &expectedMd5, HttpDownload &download,
                                        std::optional<FileIdentity> *updater)
{
    // The digest is taken of the bytes as they are written: the file is not read again.
    download.setDigesting(true);
    const HttpDownload::Result result = download.get(source.toString(), temporary);
    // Aborted and Abandoned both mean the run is ending; no file is touched here.
    if (result == HttpDownload::Result::Aborted || result == HttpDownload::Result::Abandoned)
        return Outcome::Stopped;
    if (result != HttpDownload::Result::Succeeded) {
        qCInfo(lcInstall).noquote() << "client update not downloaded:" << download.errorString();
        return Outcome::DownloadFailed;
    }
    // An empty digest never matches.
    const QByteArray actual = download.digestHex();
    // Only the first 32 characters of the announcement count and case is ignored, so an announced
    // digest in upper case followed by other text still matches the same digest in lower case.
    if (actual.isEmpty() || actual.compare(expectedMd5.left(32), Qt::CaseInsensitive) != 0) {
        qCWarning(lcInstall).noquote() << "client update refused: digest" << actual << "expected" << expectedMd5;
        QFile::remove(temporary);
        return Outcome::Mismatch;
    }
    // When the file cannot be put in place, the checked download stays at temporary.
    if (!replaceFile(temporary, final)) {
        qCWarning(lcInstall).noquote() << "client update kept in" << temporary << "- cannot write" << final;
        return Outcome::CopyFailed;
    }
    // What was checked must be what was downloaded and what is now in place.
    const std::optional<FileIdentity> written = download.writtenFile();
    // A missing identity, or a file at final that is not the one written, is refused even though
    // its digest matched.
    if (!written || identityOf(final) != written) {
        qCWarning(lcInstall).noquote() << "client update refused:" << final << "is not the file downloaded";
        return Outcome::CopyFailed;
    }
    if (updater)
        *updater = written;
    return Outcome::Ready;
}

bool SelfUpdater::start(const QByteArray &expectedMd5)
{
    if (m_parts.packageManaged) {
        // Only the first announcement of a run returns true; the box comes later, from the event
        // loop, after the current handling.
        if (m_toldPackageManaged)
            return false;
        m_toldPackageManaged = true;
        qCInfo(lcInstall).noquote() << "client update announced, digest" << expectedMd5
                                    << "- this client is updated by the package manager";
        // Not inside the frame's handling: a box there would let the network in again.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_dialogs.message(QStringLiteral("提示信息"),
                                  QStringLiteral("塔凛e站有新版本了，请用系统的软件包管理器更新。"),
                                  BoxIcon::Information);
                emit finished(Outcome::PackageManaged);
            },
            Qt::QueuedConnection);
        return true;
    }
    if (m_underWay) {
        qCInfo(lcInstall) << "client update announced again while one is under way: ignored";
        return false;
    }
    m_underWay = true;
    // A new run clears the stop flag and forgets the previous run's checked file, so finish()
    // cannot start an updater it did not check.
    m_stop = false;
    m_updater.reset();
    qCInfo(lcInstall).noquote() << "client update announced, digest" << expectedMd5 << "- fetching"
                                << m_parts.source.toString();
    const QUrl source = m_parts.source;
    const QString temporary = temporaryFile();
    const QString final = updaterFile();
    m_thread = QThread::create([this, source, temporary, final, expectedMd5] {
        HttpDownload download;
        {
            QMutexLocker locker(&m_downloadLock);
            m_download = &download;
        }
        // A stop that came before the download was registered is seen here, and one that came
        // after aborts it. m_outcome and m_updater are written here and read by finish() only once
        // the thread has ended.
        m_outcome = m_stop ? Outcome::Stopped : fetch(source, temporary, final, expectedMd5, download, &m_updater);
        QMutexLocker locker(&m_downloadLock);
        // Cleared under the lock before the local download is destroyed, so stop() never aborts an
        // object that is gone.
        m_download = nullptr;
    });
    m_thread->setObjectName(QStringLiteral("SelfUpdate"));
    connect(m_thread, &QThread::finished, this, [this] {
        QThread *thread = m_thread;
        // m_thread is null when stop() has already waited for and deleted the thread; then no
        // outcome is acted on.
        if (!thread)
            return;
        thread->wait();
        m_thread = nullptr;
        thread->deleteLater();
        finish(m_outcome);
    });
    m_thread->start();
    return true;
}

void SelfUpdater::stop()
{
    if (!m_thread)
        return;
    {
        QMutexLocker locker(&m_downloadLock);
        m_stop = true;
        if (m_download)
            m_download->abort();
    }
    // Blocks the calling thread until the worker returns; this path never calls finish(), so
    // m_underWay stays set.
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

void SelfUpdater::finish(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Ready:
        m_dialogs.message(QStringLiteral("提示信息"),
                          QStringLiteral("塔凛e站已经自动更新完毕，现在需要暂时退出程序以便更新。"),
                          BoxIcon::Information);
        // Only the file this run wrote and checked is started.
        if (!m_updater || identityOf(updaterFile()) != m_updater) {
            qCWarning(lcInstall).noquote() << "not started:" << updaterFile() << "is no longer the checked updater";
        } else if (m_runner.startDetached(updaterFile(), m_parts.programFolder)) {
            qCInfo(lcInstall).noquote() << "updater started:" << updaterFile();
            emit finished(outcome);
            // endRun() runs after finished, so listeners see Ready before the run ends.
            if (m_parts.endRun)
                m_parts.endRun();
            return;
        } else {
            qCWarning(lcInstall).noquote() << "the updater could not be started:" << updaterFile();
        }
        m_dialogs.message(QStringLiteral("提示信息"), QStringLiteral("启动安装程序失败"), BoxIcon::None);
        break;
    case Outcome::CopyFailed:
        m_dialogs.message(QStringLiteral("提示信息"), QStringLiteral("启动安装程序失败"), BoxIcon::None);
        break;
    case Outcome::Stopped:
        // The run is ending: nothing may start another update.
        emit finished(outcome);
        return;
    // DownloadFailed and Mismatch take this case and show nothing.
    default:
        break;
    }
    // It failed: a later announcement may try again.
    m_underWay = false;
    emit finished(outcome);
}
