#include "platform/savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

} // namespace

bool SaveWholeFile(const QString &path, const QByteArray &bytes, QString *error, SaveAccess access)
{
    // The file a link points to is replaced; the link stays. A secret never
    // goes where a link points: the link itself is replaced.
    QString target = path;
    const QFileInfo info(path);
    if (info.isSymLink() && access != SaveAccess::OwnerOnly)
        target = info.symLinkTarget();
    const QByteArray targetName = QFile::encodeName(target);

    struct stat old;
    const bool existed = ::lstat(targetName.constData(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode))
        return fail(error, target, "is a folder", EISDIR);
    // A new file gets what the umask allows, as any created file does.
    const mode_t mode = access == SaveAccess::OwnerOnly ? 0600 : 0666;

    const QFileInfo targetInfo(target);
    const QString stem = targetInfo.absolutePath() + QLatin1String("/.") + targetInfo.fileName() + u'.';
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = QFile::encodeName(stem + QString::number(QRandomGenerator::global()->generate(), 36));
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(error, target, "cannot create a file beside it", errno);

    auto abandon = [&](const char *step) {
        const int code = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        return fail(error, target, step, code);
    };
    if (existed && access == SaveAccess::Keep && ::fchmod(fd, old.st_mode & 07777) != 0)
        return abandon("cannot keep its permissions");
    if (!writeAll(fd, bytes.constData(), bytes.size()))
        return abandon("cannot write");
    if (::fsync(fd) != 0)
        return abandon("cannot sync");
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        return fail(error, target, "cannot write", code);
    }
    if (::rename(temporary.constData(), targetName.constData()) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        return fail(error, target, "cannot replace", code);
    }
    // The rename itself reaches the disk with the folder; some file systems
    // cannot sync a folder, and the file is in place either way.
    const int dir = ::open(QFile::encodeName(targetInfo.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
