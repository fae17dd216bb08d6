#pragma once

#include <QString>

// folder with a trailing "/", ready to go before a relative name; an empty
// folder stays empty, so that names resolve against the working folder.
inline QString withTrailingSlash(const QString &folder)
{
    if (folder.isEmpty() || folder.endsWith(u'/'))
        return folder;
    return folder + u'/';
}
