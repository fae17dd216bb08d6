#pragma once

#include "platform/programfolder.h"

#include <QString>

#include <cstdint>

class LoginBox;

#pragma pack(push, 1)
// One saved account, as "user.dat" holds it.
struct SavedAccount
{
    uint8_t passwordSaved;     // 1 when passwordText holds the password
    char userName[20];         // GBK, NUL-terminated
    char passwordText[40];     // enciphered hex digits, all zero when not saved
};
#pragma pack(pop)
static_assert(sizeof(SavedAccount) == 61);

constexpr int MaxAccounts = 20;

// The saved accounts and the options of "set.ini". Read once at start and
// written once at exit; in between it changes in memory only.
//
// userName and password are the session's 20-byte buffers of the last login
// action (NUL-terminated GBK); "user.dat" keeps userName as the last user.
class AccountStore
{
public:
    AccountStore() = default;
    AccountStore(const AccountStore &) = delete;
    AccountStore &operator=(const AccountStore &) = delete;

    SavedAccount accounts[MaxAccounts] {};
    int32_t accountCount = 0;          // 0..MaxAccounts
    bool autorun = true;               // start with the desktop

    // "user.dat" and then "set.ini" of folder into the store, the user name
    // buffer and the login box (names, text, password, check boxes, view).
    // A file that exists but cannot be read, or not all of it (cut short, a
    // count out of range), is kept: the log says so once, and SaveAccounts
    // leaves it as it is for the rest of the run.
    void loadAccounts(LoginBox &box, char (&userName)[20], const QString &folder = ProgramFolder::path());

    // The start-with-desktop choice of folder's "set.ini": off only for
    // "autorun=0" in [option]. Read back with or without saved accounts, and
    // by the start before it writes the autostart entry, so that the choice
    // lasts from run to run.
    static bool readAutorun(const QString &folder = ProgramFolder::path());

    // "user.dat" and then the four keys of "set.ini", each replaced
    // atomically and readable by its owner alone; a kept file is skipped. False, with neither file changed,
    // when "user.dat" cannot be written, and false when "set.ini" cannot.
    bool saveAccounts(const LoginBox &box, const char (&userName)[20],
                      const QString &folder = ProgramFolder::path()) const;
    bool userDatKept() const { return !m_keptUserDat.isEmpty(); }
    bool settingsKept() const { return !m_keptSettings.isEmpty(); }

    // After a user-started login succeeded: records the account when
    // rememberUser ("记住用户") is set, with its enciphered password when
    // rememberPassword ("记住密码") is. A 21st account is not stored. Without
    // the two, the check boxes as they are now.
    void rememberAccount(LoginBox &box, const char (&userName)[20], const char (&password)[20],
                         bool rememberUser, bool rememberPassword);
    void rememberAccount(LoginBox &box, const char (&userName)[20], const char (&password)[20]);

    // Removes the first account named as the user name box's text and empties
    // both boxes; false (nothing changed) when no account has that name.
    bool forgetAccount(LoginBox &box);

    // Puts the deciphered password of every account named as the user name
    // box's text into the password box, the last one winning; leaves the box
    // as it was when none matches.
    void fillPassword(LoginBox &box) const;

private:
    QString m_keptUserDat;
    QString m_keptSettings;
};
