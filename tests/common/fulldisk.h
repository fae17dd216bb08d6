#pragma once

// A full disk without root: a child process whose files may not grow past a
// few bytes. Writes beyond the limit fail with EFBIG, as they do on a full
// disk, because SIGXFSZ (which would kill the child) is ignored.

#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestKit {

// Runs work in a forked child under the limit; its result as the exit code
// (0 for true, 1 for false), or -1 when the child did not end normally.
inline int underFileSizeLimit(rlim_t limitBytes, const std::function<bool()> &work)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {limitBytes, limitBytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(2);
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace TestKit
