#include "store/accounts.h"

#include "files/filemagic.h"
#include "files/gbk.h"
#include "files/savefile.h"
#include "store/passwordcipher.h"
#include "store/storelog.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

constexpr int MaxNameBytes = 18;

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

void warnKept(const QString &path, const QString &why)
{
    qCWarning(lcStore).noquote() << path << why << "- it is kept as it is and not written in this run";
}

} // namespace

bool AccountStore::load(const QString &folder)
{
    std::memset(m_accounts, 0, sizeof m_accounts);
    m_count = 0;
    m_kept.clear();

    const QString path = QDir(folder).filePath(QStringLiteral("user.dat"));
    QFile file(path);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly)) {
        m_kept = path;
        warnKept(path, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
        return false;
    }
    char magic[sizeof FileMagic];
    readZeroFilled(file, magic, sizeof magic);
    if (std::memcmp(magic, FileMagic, sizeof FileMagic) != 0) {
        m_kept = path;
        warnKept(path, file.size() == 0 ? QStringLiteral("is empty") : QStringLiteral("is not a user file"));
        return false;
    }

    readZeroFilled(file, m_lastUser, sizeof m_lastUser);
    // Names are at most 18 bytes; a damaged file must not leave the buffer
    // without its terminator.
    m_lastUser[sizeof m_lastUser - 1] = '\0';
    unsigned char countBytes[4];
    readZeroFilled(file, countBytes, sizeof countBytes);
    const int32_t count = qFromLittleEndian<int32_t>(countBytes);
    m_count = std::clamp<int32_t>(count, 0, MaxAccounts);
    // Records the file lacks read as zero records.
    readZeroFilled(file, m_accounts, qint64(sizeof(SavedAccount)) * m_count);
    // What a rewrite would not give back.
    const qint64 wholeSize = qint64(sizeof FileMagic + sizeof m_lastUser + sizeof countBytes)
        + qint64(sizeof(SavedAccount)) * count;
    if (file.error() != QFileDevice::NoError) {
        m_kept = path;
        warnKept(path, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    } else if (count != m_count) {
        m_kept = path;
        warnKept(path, QStringLiteral("counts %1 accounts").arg(count));
    } else if (file.size() != wholeSize) {
        m_kept = path;
        warnKept(path, QStringLiteral("holds %1 bytes where its count makes %2").arg(file.size()).arg(wholeSize));
    }
    return true;
}

bool AccountStore::save(const QString &folder) const
{
    const QString path = QDir(folder).filePath(QStringLiteral("user.dat"));
    if (path == m_kept)
        return true;
    const int32_t count = std::clamp<int32_t>(m_count, 0, MaxAccounts);
    QByteArray data;
    data.reserve(qsizetype(sizeof FileMagic + sizeof m_lastUser + 4 + sizeof(SavedAccount) * count));
    data.append(FileMagic, sizeof FileMagic);
    data.append(m_lastUser, sizeof m_lastUser);
    char countBytes[4];
    qToLittleEndian(count, countBytes);
    data.append(countBytes, sizeof countBytes);
    data.append(reinterpret_cast<const char *>(m_accounts), qsizetype(sizeof(SavedAccount)) * count);
    // Enciphered with a key every copy of the client holds: as good as
    // plain, so for the owner's eyes alone, as the settings beside it.
    return saveWholeFile(path, data, nullptr, SaveAccess::OwnerOnly);
}

QStringList AccountStore::names() const
{
    QStringList list;
    for (int i = 0; i < m_count; ++i)
        list << Gbk::fieldText(m_accounts[i].userName, sizeof m_accounts[i].userName);
    return list;
}

QString AccountStore::lastUser() const
{
    return Gbk::fieldText(m_lastUser, sizeof m_lastUser);
}

void AccountStore::setLastUserField(const QByteArray &field)
{
    std::memset(m_lastUser, 0, sizeof m_lastUser);
    std::memcpy(m_lastUser, field.constData(), std::min<std::size_t>(sizeof m_lastUser, std::size_t(field.size())));
    m_lastUser[sizeof m_lastUser - 1] = '\0';
}

bool AccountStore::remember(const QByteArray &userName, const QByteArray &password, bool withPassword)
{
    // The login check lets only such names through; anything else must not
    // reach the file.
    if (userName.isEmpty() || userName.size() > MaxNameBytes || !isGbkText(userName))
        return false;

    SavedAccount *record = nullptr;
    for (int i = 0; i < m_count && !record; ++i) {
        if (nameOf(m_accounts[i]) == userName)
            record = &m_accounts[i];
    }
    const bool added = !record;
    if (!record) {
        if (m_count >= MaxAccounts)
            return false;  // the store is full; the login goes ahead without it
        record = &m_accounts[m_count++];
        std::memset(record, 0, sizeof *record);
    }

    std::memset(record->passwordText, 0, sizeof record->passwordText);
    record->passwordSaved = 0;
    if (withPassword) {
        // A password that cannot be enciphered is not kept at all: the file
        // must never hold it in plain.
        if (Gbk::setField(record->passwordText, sizeof record->passwordText, password)) {
            if (encipherPassword(record->passwordText))
                record->passwordSaved = 1;
            else
                std::memset(record->passwordText, 0, sizeof record->passwordText);
        }
    }
    Gbk::setField(record->userName, sizeof record->userName, userName);
    return added;
}

bool AccountStore::forget(const QString &userName)
{
    const auto name = Gbk::encode(userName);
    if (!name)
        return false;
    for (int i = 0; i < m_count; ++i) {
        if (nameOf(m_accounts[i]) != *name)
            continue;
        std::memmove(&m_accounts[i], &m_accounts[i + 1], sizeof(SavedAccount) * std::size_t(m_count - i - 1));
        --m_count;
        std::memset(&m_accounts[m_count], 0, sizeof(SavedAccount));
        return true;
    }
    return false;
}

std::optional<QString> AccountStore::passwordFor(const QString &userName) const
{
    const auto name = Gbk::encode(userName);
    if (!name)
        return std::nullopt;
    std::optional<QString> found;
    for (int i = 0; i < m_count; ++i) {
        if (nameOf(m_accounts[i]) == *name)
            found = savedPassword(m_accounts[i]);
    }
    return found;
}
