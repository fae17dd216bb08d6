#pragma once

#include <QString>

class AccountStore;
class Settings;

// The player's two files as a run reads them at start and writes them at
// exit. "set.ini" is read only beside a "user.dat" that could be read (its
// start-with-desktop choice always); false when there was none.
bool loadUserFiles(AccountStore &accounts, Settings &settings, const QString &folder);

// "user.dat", then "set.ini" once it is safe; false when either could not
// be written (neither is, when "user.dat" cannot).
bool saveUserFiles(const AccountStore &accounts, const Settings &settings,
                   const QString &folder);
