#include "files/savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// QSaveFile is not used: on Qt 6.4 a flush that fails inside commit() (a full
// disk) still renames the short file over the good one.

namespace {

bool fail(QString *error, const QString &path, const char *step, int code)
{
    if (error)
        *error = QStringLiteral("%1: %2: %3").arg(QDir::toNativeSeparators(path), QLatin1String(step),
                                                  QString::fromLocal8Bit(std::strerror(code)));
    return false;
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// ".<name>.saving-<up to 7 base-36 digits>": the file a save of name writes first.
QRegularExpression leftoverPattern(const QString &name)
{
    return QRegularExpression(QStringLiteral("^\\.") + QRegularExpression::escape(name)
                              + QStringLiteral("\\.saving-[0-9a-z]{1,7}$"));
}

} // namespace

bool saveWholeFile(const QString &path, const QByteArray &bytes, QString *error, SaveAccess access)
{
    // The file a link points to is replaced; the link stays. A secret never
    // goes where a link points: the link itself is replaced.
    QString target = path;
    const QFileInfo info(path);
    if (info.isSymLink() && access != SaveAccess::OwnerOnly)
        target = info.symLinkTarget();
    const QByteArray targetName = QFile::encodeName(target);

    struct stat old;
    const bool existed = (access == SaveAccess::OwnerOnly ? ::lstat(targetName.constData(), &old)
                                                          : ::stat(targetName.constData(), &old))
        == 0;
    if (existed && S_ISDIR(old.st_mode))
        return fail(error, target, "is a folder", EISDIR);
    // A new file gets what the umask allows, as any created file does.
    const mode_t mode = access == SaveAccess::OwnerOnly ? 0600 : 0666;

    const QFileInfo targetInfo(target);
    // A name no one else gives a file, so that a clean-up finds only these.
    const QString stem = targetInfo.absolutePath() + QLatin1String("/.") + targetInfo.fileName() + QLatin1String(".saving-");
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = QFile::encodeName(stem + QString::number(QRandomGenerator::global()->generate(), 36));
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
        if (fd < 0)
            continue;
        // The lock tells RemoveSaveLeftovers that this save is alive; it is
        // held until the rename. A clean-up that took the name away in the
        // moment before the lock leaves it unlinked: another name then.
        struct stat made;
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &made) == 0 && made.st_nlink == 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return fail(error, target, "cannot create a file beside it", errno);

    auto abandon = [&](const char *step) {
        const int code = errno;
        ::unlink(temporary.constData());
        ::close(fd);
        return fail(error, target, step, code);
    };
    if (existed && access == SaveAccess::Keep && ::fchmod(fd, old.st_mode & 07777) != 0)
        return abandon("cannot keep its permissions");
    if (!writeAll(fd, bytes.constData(), bytes.size()))
        return abandon("cannot write");
    if (::fsync(fd) != 0)
        return abandon("cannot sync");
    // Renamed while still open and locked; the sync has checked the bytes.
    if (::rename(temporary.constData(), targetName.constData()) != 0)
        return abandon("cannot replace");
    ::close(fd);
    // The rename itself reaches the disk with the folder; some file systems
    // cannot sync a folder, and the file is in place either way.
    const int dir = ::open(QFile::encodeName(targetInfo.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

int removeSaveLeftovers(const QString &path)
{
    QStringList targets{path};
    const QFileInfo info(path);
    if (info.isSymLink())
        targets << info.symLinkTarget();
    int removed = 0;
    for (const QString &target : targets) {
        const QFileInfo targetInfo(target);
        const QRegularExpression pattern = leftoverPattern(targetInfo.fileName());
        const QDir folder(targetInfo.absolutePath());
        const QStringList names =
            folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            if (!pattern.match(name).hasMatch())
                continue;
            const QByteArray file = QFile::encodeName(folder.filePath(name));
            // Never a link (the saves make none) and never another user's file.
            const int fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat opened;
            struct stat named;
            // A save under way holds the lock.
            if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid()
                && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(file.constData(), &named) == 0
                && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino
                && ::unlink(file.constData()) == 0)
                ++removed;
            ::close(fd);
        }
    }
    return removed;
}
