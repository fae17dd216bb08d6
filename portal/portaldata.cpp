/*
 * Reads the portal's accounts, games and rooms from JSON into PortalData, checking each field
 * against the sizes of the client's fixed records. Reading stops at the first problem, with an
 * error naming its place, such as "games[2].name: missing". A Reader carries the error output
 * through all checks. fromJson walks accounts, games and rooms in that order, so each room's
 * gameId can be checked against the game ids collected before it. fromFile adds only reading the
 * file and putting its path in front of the error.
 */
#include "portal/portaldata.h"

#include "files/gbk.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Limits of the client's input checks and records.
constexpr int MaxUserNameBytes = 18;
// Byte counts of the GBK text, not character counts: a Chinese character takes two bytes, so at
// most 9 of them fit in a name.
constexpr int MaxPasswordBytes = 16;

// Each check returns false after setting the error, so callers chain checks with || and return at
// the first failure.
class Reader
{
public:
    explicit Reader(QString *error) : m_error(error) {}

    // error may be null; the failure is then only returned, not described.
    bool fail(const QString &where, const QString &message)
    {
        if (m_error)
            *m_error = where + QLatin1String(": ") + message;
        return false;
    }

    bool integer(const QJsonObject &object, const QString &where, const char *key, qint32 &out)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        const QString at = where + u'.' + QLatin1String(key);
        if (value.isUndefined())
            return fail(at, QStringLiteral("missing"));
        // Any non-number turns into NaN here and is rejected below together with fractions and
        // out-of-range values: 2.5 fails the floor test, 3e9 fails the upper bound.
        const double number = value.toDouble(std::nan(""));
        if (!value.isDouble() || std::isnan(number) || number != std::floor(number)
            || number < std::numeric_limits<qint32>::min()
            || number > std::numeric_limits<qint32>::max())
            return fail(at, QStringLiteral("must be a whole number from -2147483648 to 2147483647"));
        out = qint32(number);
        return true;
    }

    // GBK bytes of a text field that must fit maxBytes (its NUL not counted).
    bool text(const QJsonObject &object, const QString &where, const char *key, int minBytes,
              int maxBytes, QByteArray &out)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        const QString at = where + u'.' + QLatin1String(key);
        if (value.isUndefined())
            return fail(at, QStringLiteral("missing"));
        if (!value.isString())
            return fail(at, QStringLiteral("must be a text"));
        const QString text = value.toString();
        // An empty result means the text has a character GBK cannot encode.
        const auto bytes = Gbk::encode(text);
        if (!bytes)
            return fail(at, QStringLiteral("\"%1\" has characters that GBK cannot hold").arg(text));
        if (bytes->contains('\0'))
            return fail(at, QStringLiteral("must not contain a NUL character"));
        // minBytes 1 makes a field required; launchText passes 0, so it may be empty.
        if (bytes->size() < minBytes)
            return fail(at, QStringLiteral("must not be empty"));
        if (bytes->size() > maxBytes)
            return fail(at, QStringLiteral("\"%1\" is %2 GBK bytes; at most %3 fit")
                                .arg(text).arg(bytes->size()).arg(maxBytes));
        out = *bytes;
        return true;
    }

    // A missing list counts as an empty one, so a file without "rooms" is valid; any other
    // non-list value fails.
    bool array(const QJsonObject &root, const char *key, QJsonArray &out)
    {
        const QJsonValue value = root.value(QLatin1String(key));
        if (value.isUndefined()) {
            out = {};
            return true;
        }
        if (!value.isArray())
            return fail(QLatin1String(key), QStringLiteral("must be a list"));
        out = value.toArray();
        return true;
    }

private:
    QString *m_error;
};

// Exactly 32 characters from 0-9 and A-F. Lower-case digits fail here, which is why the caller
// upper-cases the given digest first.
bool isUpperHexDigest(const QByteArray &text)
{
    if (text.size() != 32)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

int lineOf(const QByteArray &json, int offset)
{
    return int(json.left(offset).count('\n')) + 1;
}

} // namespace

// Hashes the bytes exactly as given; callers pass the password's GBK bytes, which is what the
// stored digest must match.
QByteArray PortalData::passwordDigest(const QByteArray &passwordBytes)
{
    return QCryptographicHash::hash(passwordBytes, QCryptographicHash::Md5).toHex().toUpper();
}

std::optional<PortalData> PortalData::fromJson(const QByteArray &json, const QString &webPrefix,
                                               QString *error)
{
    Reader reader(error);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // JSON syntax errors are reported by line, since no field path exists yet.
    if (parseError.error != QJsonParseError::NoError) {
        reader.fail(QStringLiteral("line %1").arg(lineOf(json, parseError.offset)),
                    parseError.errorString());
        return std::nullopt;
    }
    if (!document.isObject()) {
        reader.fail(QStringLiteral("data"), QStringLiteral("must be a JSON object"));
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    QJsonArray accounts, games, rooms;
    if (!reader.array(root, "accounts", accounts) || !reader.array(root, "games", games)
        || !reader.array(root, "rooms", rooms))
        return std::nullopt;

    PortalData data;
    // Names and ids seen so far, so a repeat fails at its second appearance.
    QSet<QByteArray> names;
    QSet<qint32> userIds;
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const QString where = QStringLiteral("accounts[%1]").arg(i);
        if (!accounts[i].isObject()) {
            reader.fail(where, QStringLiteral("must be an object"));
            return std::nullopt;
        }
        const QJsonObject object = accounts[i].toObject();
        PortalAccount account;
        if (!reader.text(object, where, "name", 1, MaxUserNameBytes, account.nameGbk)
            || !reader.integer(object, where, "id", account.id))
            return std::nullopt;
        // The readable name is kept beside its GBK bytes, for messages like the duplicate one
        // below.
        account.name = object.value(QLatin1String("name")).toString();
        const bool hasPassword = object.contains(QLatin1String("password"));
        const bool hasDigest = object.contains(QLatin1String("passwordDigest"));
        // Exactly one of the two keys must be present; both together fail, and so does neither.
        if (hasPassword == hasDigest) {
            reader.fail(where, QStringLiteral("give either \"password\" or \"passwordDigest\""));
            return std::nullopt;
        }
        if (hasPassword) {
            QByteArray password;
            if (!reader.text(object, where, "password", 1, MaxPasswordBytes, password))
                return std::nullopt;
            account.digest = passwordDigest(password);
        } else {
            // Upper-cased first, so lower-case hexadecimal digits are accepted and stored in the
            // same form passwordDigest produces.
            account.digest = object.value(QLatin1String("passwordDigest")).toString().toLatin1().toUpper();
            if (!isUpperHexDigest(account.digest)) {
                reader.fail(where + QLatin1String(".passwordDigest"),
                            QStringLiteral("must be 32 hexadecimal digits"));
                return std::nullopt;
            }
        }
        // Compared as GBK bytes, the form the client sends at login and accountByName looks up.
        if (names.contains(account.nameGbk)) {
            reader.fail(where, QStringLiteral("user name \"%1\" appears twice").arg(account.name));
            return std::nullopt;
        }
        if (userIds.contains(account.id)) {
            reader.fail(where, QStringLiteral("user id %1 appears twice").arg(account.id));
            return std::nullopt;
        }
        names.insert(account.nameGbk);
        userIds.insert(account.id);
        data.accounts.append(account);
    }

    // Checked before the loop, so an overlong list is refused without reading its entries.
    if (games.size() > MaxGames) {
        reader.fail(QStringLiteral("games"), QStringLiteral("%1 games; the client holds at most %2")
                                                 .arg(games.size()).arg(MaxGames));
        return std::nullopt;
    }
    QSet<qint32> gameIds;
    for (qsizetype i = 0; i < games.size(); ++i) {
        const QString where = QStringLiteral("games[%1]").arg(i);
        if (!games[i].isObject()) {
            reader.fail(where, QStringLiteral("must be an object"));
            return std::nullopt;
        }
        const QJsonObject object = games[i].toObject();
        GameEntry game;
        // Zeroed so that the bytes of the fixed fields past the copied text are all zero.
        std::memset(&game, 0, sizeof game);
        qint32 kind = 0;
        QByteArray name, address;
        if (!reader.integer(object, where, "id", game.id)
            || !reader.integer(object, where, "version", game.version)
            || !reader.text(object, where, "name", 1, int(sizeof game.name) - 1, name)
            || !reader.integer(object, where, "kind", kind))
            return std::nullopt;
        // Only 1 to 3 are kinds; 0, 4 and negatives fail.
        if (kind < int(GameKind::Tree) || kind > int(GameKind::Both)) {
            reader.fail(where + QLatin1String(".kind"),
                        QStringLiteral("%1 is not a kind; use 1 (tree), 2 (list) or 3 (both)").arg(kind));
            return std::nullopt;
        }
        game.kind = GameKind(kind);
        // Measure the address as the client will get it, prefix included.
        QJsonObject complete = object;
        const QString given = object.value(QLatin1String("downloadAddress")).toString();
        if (given.startsWith(u'/'))
            complete.insert(QLatin1String("downloadAddress"), webPrefix + given);
        if (!reader.text(complete, where, "downloadAddress", 1, int(sizeof game.downloadAddress) - 1,
                         address))
            return std::nullopt;
        // Duplicate ids are caught only after all fields of the entry passed.
        if (gameIds.contains(game.id)) {
            reader.fail(where, QStringLiteral("game id %1 appears twice").arg(game.id));
            return std::nullopt;
        }
        gameIds.insert(game.id);
        // The texts are copied into the zeroed fields only once every check of the entry has
        // passed.
        Gbk::setField(game.name, sizeof game.name, name);
        Gbk::setField(game.downloadAddress, sizeof game.downloadAddress, address);
        data.games.append(game);
    }

    if (rooms.size() > MaxRooms) {
        reader.fail(QStringLiteral("rooms"), QStringLiteral("%1 rooms; the client holds at most %2")
                                                 .arg(rooms.size()).arg(MaxRooms));
        return std::nullopt;
    }
    for (qsizetype i = 0; i < rooms.size(); ++i) {
        const QString where = QStringLiteral("rooms[%1]").arg(i);
        if (!rooms[i].isObject()) {
            reader.fail(where, QStringLiteral("must be an object"));
            return std::nullopt;
        }
        const QJsonObject object = rooms[i].toObject();
        RoomEntry room;
        std::memset(&room, 0, sizeof room);
        QByteArray name, launchText;
        if (!reader.integer(object, where, "gameId", room.gameId)
            || !reader.integer(object, where, "launchNumber", room.launchNumber)
            || !reader.text(object, where, "name", 1, int(sizeof room.name) - 1, name)
            || !reader.text(object, where, "launchText", 0, int(sizeof room.launchText) - 1,
                            launchText))
            return std::nullopt;
        // The client would keep such a room but never show it.
        if (!gameIds.contains(room.gameId)) {
            reader.fail(where + QLatin1String(".gameId"),
                        QStringLiteral("no game has the id %1").arg(room.gameId));
            return std::nullopt;
        }
        Gbk::setField(room.name, sizeof room.name, name);
        Gbk::setField(room.launchText, sizeof room.launchText, launchText);
        data.rooms.append(room);
    }
    return data;
}

std::optional<PortalData> PortalData::fromFile(const QString &path, const QString &webPrefix,
                                               QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = path + QLatin1String(": ") + file.errorString();
        return std::nullopt;
    }
    QString why;
    // The inner error gets the path in front, as in "portal.json: games[0].id: missing".
    auto data = fromJson(file.readAll(), webPrefix, &why);
    if (!data && error)
        *error = path + QLatin1String(": ") + why;
    return data;
}

QByteArray PortalData::builtInJson()
{
    // Read from the Qt resource built into the program, not from disk.
    QFile file(QStringLiteral(":/portal/demo-portal.json"));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Linear scan returning the first match; fromJson keeps names and ids unique, so there is at most
// one.
const PortalAccount *PortalData::accountByName(const QByteArray &nameGbk) const
{
    for (const PortalAccount &account : accounts)
        if (account.nameGbk == nameGbk)
            return &account;
    return nullptr;
}

const PortalAccount *PortalData::accountById(qint32 id) const
{
    for (const PortalAccount &account : accounts)
        if (account.id == id)
            return &account;
    return nullptr;
}
