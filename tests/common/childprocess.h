#pragma once

// Faults that need a process of their own: a full disk, and files the user
// cannot read, both without root. work runs in a forked child; its result is
// the exit code (0 for true, 1 for false), or -1 when the child did not end
// normally.

#include <cerrno>
#include <csignal>
#include <functional>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestKit {

inline int waitForChild(pid_t pid)
{
    if (pid < 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Files may not grow past limitBytes: writes beyond it fail with EFBIG, as
// they do on a full disk, because SIGXFSZ (which would kill) is ignored.
inline int underFileSizeLimit(rlim_t limitBytes, const std::function<bool()> &work)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {limitBytes, limitBytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(2);
        _exit(work() ? 0 : 1);
    }
    return waitForChild(pid);
}

// Permissions hold: as root (CI) the child becomes "nobody", so a file of
// mode 000 cannot be read. Folders it must write in need to be open to all.
inline int withoutRoot(const std::function<bool()> &work)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        _exit(work() ? 0 : 1);
    }
    return waitForChild(pid);
}

} // namespace TestKit
