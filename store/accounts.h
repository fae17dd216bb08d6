#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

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

// The saved accounts of "user.dat" and the name of the last login. Read once
// at start and written once at exit; in between it changes in memory only.
// Names are GBK bytes, matched exactly.
class AccountStore
{
public:
    AccountStore() = default;
    AccountStore(const AccountStore &) = delete;
    AccountStore &operator=(const AccountStore &) = delete;

    // "user.dat" of folder. False when there is none that can be used
    // (missing, unreadable, another magic): the store is then empty. A file
    // that exists but cannot be read, or not all of it (cut short, a count
    // out of range), is kept: the log says so once, and save() leaves it as
    // it is for the rest of the run.
    bool load(const QString &folder);

    // "user.dat", replaced atomically and readable by its owner alone; a
    // kept file is skipped (true). False, with the file unchanged, when it
    // cannot be written.
    bool save(const QString &folder) const;
    bool isKept() const { return !m_kept.isEmpty(); }

    int32_t count() const { return m_count; }
    // Any of the MaxAccounts slots; those from count() on are zero.
    const SavedAccount &slot(int index) const { return m_accounts[index]; }
    // The names in slot order, as the user name box lists them.
    QStringList names() const;

    // The last user: all 20 bytes as "user.dat" holds them.
    QByteArray lastUserField() const { return QByteArray(m_lastUser, sizeof m_lastUser); }
    QString lastUser() const;
    // The first 20 bytes of field (zero-filled), terminated.
    void setLastUserField(const QByteArray &field);

    // Records the account of a login the portal accepted, with its
    // enciphered password when withPassword. A 21st account, and a name the
    // login check would not let through, are not stored. True when the name
    // is new to the list.
    bool remember(const QByteArray &userName, const QByteArray &password, bool withPassword);

    // Removes the first account of that name; false (nothing changed) when
    // there is none.
    bool forget(const QString &userName);

    // The deciphered password of the last account of that name (empty when
    // it was saved without); nothing when no account has that name.
    std::optional<QString> passwordFor(const QString &userName) const;

private:
    SavedAccount m_accounts[MaxAccounts] {};
    int32_t m_count = 0;
    char m_lastUser[20] {};
    QString m_kept;
};
