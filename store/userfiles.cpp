/*
 * Reads the account file and the settings file together at start and writes them together at exit.
 * Whether the account file could be read decides how much of the settings is taken.
 */
#include "store/userfiles.h"

#include "store/accounts.h"
#include "store/settings.h"

bool loadUserFiles(AccountStore &accounts, Settings &settings, const QString &folder)
{
    if (accounts.load(folder)) {
        settings.load(folder);
        return true;
    }
    settings.setAutorun(Settings::readAutorun(folder));
    return false;
}

bool saveUserFiles(const AccountStore &accounts, const Settings &settings, const QString &folder)
{
    return accounts.save(folder) && settings.save(folder);
}
