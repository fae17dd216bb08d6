#include "portal/handles.h"

#include <algorithm>
#include <climits>
#include <dirent.h>
#include <sys/resource.h>

HandleShares shareHandles(int limit, int inUse)
{
    const int free = std::max(0, limit - inUse);
    // The data file on a reload, the admin token, a connection accepted only
    // to be turned away, what Qt opens by itself.
    const int spare = std::clamp(free / 8, 8, 64);
    int left = std::max(0, free - spare);
    HandleShares shares;
    shares.admin = std::clamp(left / 8, 1, 32);
    left = std::max(0, left - shares.admin);
    // A third of the rest for the web site, where a download holds its file
    // beside its connection; two thirds for the sessions.
    shares.web = std::max(1, left / 6);
    shares.session = std::max(1, left - 2 * shares.web);
    return shares;
}

int raiseHandleLimit(int most)
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? rlim_t(most) : std::min(limit.rlim_max, rlim_t(most));
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    return handleLimit();
}

int handleLimit()
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(INT_MAX) ? INT_MAX : int(limit.rlim_cur);
}

int openHandleCount()
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return 64; // a guess on the generous side
    int count = 0;
    while (const dirent *entry = readdir(dir))
        count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
    return count - 1; // the directory's own handle
}
