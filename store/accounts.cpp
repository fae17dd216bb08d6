#include "store/accounts.h"

#include "platform/filemagic.h"
#include "platform/gbk.h"
#include "platform/inifile.h"
#include "platform/savefile.h"
#include "store/loginbox.h"
#include "store/passwordcipher.h"
#include "store/storelog.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

constexpr int MaxNameBytes = 18;
const QByteArray OptionSection = "option";

QString fileIn(const QString &folder, const char *name)
{
    return QDir(folder).filePath(QString::fromLatin1(name));
}

QByteArray nameOf(const SavedAccount &account)
{
    return Gbk::fieldBytes(account.userName, sizeof account.userName);
}

// True when bytes are GBK text that reads back to the same bytes.
bool isGbkText(const QByteArray &bytes)
{
    const auto again = Gbk::encode(Gbk::decode(bytes));
    return again && *again == bytes;
}

// Reads as much of the n bytes as the file still has; the rest stays zero.
void readZeroFilled(QFile &file, void *into, qint64 n)
{
    std::memset(into, 0, std::size_t(n));
    file.read(static_cast<char *>(into), n);
}

// The saved password of account as the password box shows it.
QString savedPassword(const SavedAccount &account)
{
    char buffer[sizeof account.passwordText];
    std::memcpy(buffer, account.passwordText, sizeof buffer);
    decipherPassword(buffer);
    return Gbk::fieldText(buffer, sizeof buffer);
}

// The log line for a file that is kept as it is.
void warnKept(const QString &path, const QString &why)
{
    qCWarning(lcStore).noquote() << path << why << "- it is kept as it is and not written in this run";
}

} // namespace

bool AccountStore::readAutorun(const QString &folder)
{
    IniFile options(fileIn(folder, "set.ini"));
    return !options.load() || options.readInt(OptionSection, "autorun", 1) != 0;
}

void AccountStore::loadAccounts(LoginBox &box, char (&userName)[20], const QString &folder)
{
    std::memset(accounts, 0, sizeof accounts);
    accountCount = 0;
    box.clearUserNames();
    m_keptUserDat.clear();
    m_keptSettings.clear();
    autorun = readAutorun(folder);

    const QString path = fileIn(folder, "user.dat");
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_keptUserDat = path;
        warnKept(path, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
        return;
    }
    char magic[sizeof FileMagic];
    readZeroFilled(file, magic, sizeof magic);
    if (std::memcmp(magic, FileMagic, sizeof FileMagic) != 0) {
        m_keptUserDat = path;
        warnKept(path, file.size() == 0 ? QStringLiteral("is empty") : QStringLiteral("is not a user file"));
        return;
    }

    readZeroFilled(file, userName, sizeof userName);
    // Names are at most 18 bytes; a damaged file must not leave the buffer
    // without its terminator.
    userName[sizeof userName - 1] = '\0';
    unsigned char countBytes[4];
    readZeroFilled(file, countBytes, sizeof countBytes);
    const int32_t count = qFromLittleEndian<int32_t>(countBytes);
    accountCount = std::clamp<int32_t>(count, 0, MaxAccounts);
    // Records the file lacks read as zero records.
    readZeroFilled(file, accounts, qint64(sizeof(SavedAccount)) * accountCount);
    // What a rewrite would not give back.
    const qint64 wholeSize = qint64(sizeof FileMagic + sizeof userName + sizeof countBytes)
        + qint64(sizeof(SavedAccount)) * count;
    if (file.error() != QFileDevice::NoError) {
        m_keptUserDat = path;
        warnKept(path, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    } else if (count != accountCount) {
        m_keptUserDat = path;
        warnKept(path, QStringLiteral("counts %1 accounts").arg(count));
    } else if (file.size() != wholeSize) {
        m_keptUserDat = path;
        warnKept(path, QStringLiteral("holds %1 bytes where its count makes %2").arg(file.size()).arg(wholeSize));
    }
    file.close();

    for (int i = 0; i < accountCount; ++i)
        box.addUserName(Gbk::fieldText(accounts[i].userName, sizeof accounts[i].userName));
    box.setUserNameText(Gbk::fieldText(userName, sizeof userName));
    fillPassword(box);

    box.setRememberUser(true);
    box.setRememberPassword(false);
    const QString settingsPath = fileIn(folder, "set.ini");
    IniFile ini(settingsPath);
    // An unreadable file reads as empty: the defaults apply.
    if (!ini.load()) {
        m_keptSettings = settingsPath;
        warnKept(settingsPath, QStringLiteral("cannot be read"));
    }
    if (ini.readInt(OptionSection, "saveuser", 1) == 0)
        box.setRememberUser(false);
    if (ini.readInt(OptionSection, "savepwd", 0) == 1)
        box.setRememberPassword(true);
    switch (ini.readInt(OptionSection, "select", 1)) {
    case 0:
        box.showTreeView();
        break;
    case 1:
        box.showListView();
        break;
    default:
        break;
    }
}

bool AccountStore::saveAccounts(const LoginBox &box, const char (&userName)[20],
                                const QString &folder) const
{
    const QString path = fileIn(folder, "user.dat");
    if (path != m_keptUserDat) {
        const int32_t count = std::clamp<int32_t>(accountCount, 0, MaxAccounts);
        QByteArray data;
        data.reserve(qsizetype(sizeof FileMagic + sizeof userName + 4 + sizeof(SavedAccount) * count));
        data.append(FileMagic, sizeof FileMagic);
        data.append(userName, sizeof userName);
        char countBytes[4];
        qToLittleEndian(count, countBytes);
        data.append(countBytes, sizeof countBytes);
        data.append(reinterpret_cast<const char *>(accounts), qsizetype(sizeof(SavedAccount)) * count);
        // Enciphered with a key every copy of the client holds: as good as
        // plain, so for the owner's eyes alone, as the settings beside it.
        if (!saveWholeFile(path, data, nullptr, SaveAccess::OwnerOnly))
            return false;
    }

    const QString settingsPath = fileIn(folder, "set.ini");
    if (settingsPath == m_keptSettings)
        return true;
    IniFile ini(settingsPath);
    // A settings file that exists but cannot be read is left alone rather
    // than replaced by one that has lost its other lines.
    if (!ini.load())
        return false;
    ini.setValue(OptionSection, "saveuser", box.rememberUser() ? "1" : "0");
    ini.setValue(OptionSection, "savepwd", box.rememberPassword() ? "1" : "0");
    ini.setValue(OptionSection, "autorun", autorun ? "1" : "0");
    ini.setValue(OptionSection, "select", box.treeViewVisible() ? "0" : "1");
    return ini.save(SaveAccess::OwnerOnly);
}

void AccountStore::rememberAccount(LoginBox &box, const char (&userName)[20],
                                   const char (&password)[20])
{
    rememberAccount(box, userName, password, box.rememberUser(), box.rememberPassword());
}

void AccountStore::rememberAccount(LoginBox &box, const char (&userName)[20], const char (&password)[20],
                                   bool rememberUser, bool rememberPassword)
{
    if (!rememberUser)
        return;
    const QByteArray name = Gbk::fieldBytes(userName, sizeof userName);
    // The login check lets only such names through; anything else must not
    // reach the file.
    if (name.isEmpty() || name.size() > MaxNameBytes || !isGbkText(name))
        return;

    SavedAccount *record = nullptr;
    for (int i = 0; i < accountCount && !record; ++i) {
        if (nameOf(accounts[i]) == name)
            record = &accounts[i];
    }
    if (!record) {
        if (accountCount >= MaxAccounts)
            return;  // the store is full; the login goes ahead without it
        box.addUserName(Gbk::decode(name));
        record = &accounts[accountCount++];
        std::memset(record, 0, sizeof *record);
    }

    std::memset(record->passwordText, 0, sizeof record->passwordText);
    record->passwordSaved = 0;
    if (rememberPassword) {
        const QByteArray plain = Gbk::fieldBytes(password, sizeof password);
        // A password that cannot be enciphered is not kept at all: the file
        // must never hold it in plain.
        if (Gbk::setField(record->passwordText, sizeof record->passwordText, plain)) {
            if (encipherPassword(record->passwordText))
                record->passwordSaved = 1;
            else
                std::memset(record->passwordText, 0, sizeof record->passwordText);
        }
    }
    Gbk::setField(record->userName, sizeof record->userName, name);
}

bool AccountStore::forgetAccount(LoginBox &box)
{
    const QString text = box.userNameText();
    const auto name = Gbk::encode(text);
    if (!name)
        return false;
    for (int i = 0; i < accountCount; ++i) {
        if (nameOf(accounts[i]) != *name)
            continue;
        std::memmove(&accounts[i], &accounts[i + 1], sizeof(SavedAccount) * std::size_t(accountCount - i - 1));
        --accountCount;
        std::memset(&accounts[accountCount], 0, sizeof(SavedAccount));
        box.removeUserName(text);
        box.setUserNameText(QString());
        box.setPasswordText(QString());
        return true;
    }
    return false;
}

void AccountStore::fillPassword(LoginBox &box) const
{
    const auto name = Gbk::encode(box.userNameText());
    if (!name)
        return;
    for (int i = 0; i < accountCount; ++i) {
        if (nameOf(accounts[i]) == *name)
            box.setPasswordText(savedPassword(accounts[i]));
    }
}
