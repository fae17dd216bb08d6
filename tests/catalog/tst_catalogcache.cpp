/*
 * Tests the catalog cache file format and its load and save rules. The file is a 10-byte magic
 * ending in a zero byte, then game and room counts as 32-bit little-endian integers, then 112-byte
 * game records and 48-byte room records. The tests check the exact bytes written, round trips,
 * capacity limits and how short, foreign or oversized files load. They also check cacheKept: a
 * cache that was not read whole cannot be overwritten. That lasts until a reset, its games and
 * catalogArrived replace it, which moves the damaged file to ".bad".
 */
#include "catalog/catalog.h"
#include "tests/common/childprocess.h"
#include "tests/common/testkit.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

using namespace TestKit;

namespace {

// The reserved bytes get tag, 0xFF and tag+1, so a round trip shows that reserved bytes are kept
// verbatim; tag 0x22 gives reserved[2] = 0x23, as checked in the round-trip test.
GameEntry makeGame(int32_t id, int32_t version, const char *name, GameKind kind, uint8_t tag)
{
    GameEntry g;
    std::memset(&g, 0, sizeof g);
    g.id = id;
    g.version = version;
    std::strncpy(g.name, name, sizeof g.name);
    // The id is built into the address, e.g. id 12 gives ".../setup/12.exe".
    std::snprintf(g.downloadAddress, sizeof g.downloadAddress, "http://127.0.0.1/setup/%d.exe", id);
    g.kind = kind;
    g.reserved[0] = tag;
    g.reserved[1] = 0xFF;
    g.reserved[2] = uint8_t(tag + 1);
    return g;
}

RoomEntry makeRoom(int32_t gameId, int32_t number, const char *name, const char *text)
{
    RoomEntry r;
    std::memset(&r, 0, sizeof r);
    r.gameId = gameId;
    r.launchNumber = number;
    std::strncpy(r.name, name, sizeof r.name);
    std::strncpy(r.launchText, text, sizeof r.launchText);
    return r;
}

QByteArray header(int32_t games, int32_t rooms)
{
    // The length 10 takes the nine magic characters plus the literal's terminating zero; the two
    // counts bring the header to 18 bytes.
    return QByteArray("TAVR1.0.1", 10) + le32(games) + le32(rooms);
}

// Every slot filled with a recognisable non-zero pattern.
void fillWithJunk(Catalog &c)
{
    // A failed load can then be shown to leave the catalog untouched: counts stay 7 and 9 and
    // games[0].id reads 0xABABABAB.
    std::memset(c.games, 0xAB, sizeof c.games);
    std::memset(c.rooms, 0xCD, sizeof c.rooms);
    c.gameCount = 7;
    c.roomCount = 9;
}

// Returns true when n is 0.
bool isZero(const void *p, std::size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    for (std::size_t i = 0; i < n; ++i) {
        if (b[i] != 0)
            return false;
    }
    return true;
}

} // namespace

class TestCatalogCache : public QObject
{
    Q_OBJECT

private slots:
    void emptyCatalogIsEighteenBytes();
    void twoGamesThreeRoomsExactBytesAndRoundTrip();
    void appendDropsPastCapacity();
    void appendWithoutResetFollowsHeldRecords();
    void load_data();
    void load();
    void countsAboveCapacitySkipExtraGames();
    void missingFileLeavesCatalog();
    void unreadableCacheIsKept();
    void damagedCacheHealedByAWholeCatalog_data();
    void damagedCacheHealedByAWholeCatalog();
    void saveIntoMissingFolderFails();

private:
    // Shared by all test functions; files are reused by name, e.g. "load.tvr" is rewritten for
    // every data row.
    QTemporaryDir m_dir;
};

void TestCatalogCache::emptyCatalogIsEighteenBytes()
{
    auto c = std::make_unique<Catalog>();
    const QString path = m_dir.filePath("empty.tvr");
    QVERIFY(c->saveCatalogCache(path));
    QCOMPARE(readFile(path), header(0, 0));
    // 18 = 10-byte magic + two 4-byte counts.
    QCOMPARE(readFile(path).size(), 18);
}

void TestCatalogCache::twoGamesThreeRoomsExactBytesAndRoundTrip()
{
    auto c = std::make_unique<Catalog>();
    const GameEntry g[2] = {makeGame(12, 3, "Chess", GameKind::Tree, 0x11), makeGame(-5, 1, "Go", GameKind::Both, 0x22)};
    const RoomEntry r[3] = {makeRoom(12, 1, "Room A", "srv-a"), makeRoom(-5, -1, "Room B", "srv b"),
                            makeRoom(12, 7, "Room C", "srv-c")};
    for (const auto &x : g)
        QVERIFY(c->appendGame(x));
    for (const auto &x : r)
        QVERIFY(c->appendRoom(x));

    const QString path = m_dir.filePath("two.tvr");
    QVERIFY(c->saveCatalogCache(path));
    const QByteArray expected = header(2, 3) + bytesOf(g) + bytesOf(r);
    // 386 = 18 + 2×112 + 3×48.
    QCOMPARE(expected.size(), 386);
    QCOMPARE(readFile(path), expected);

    auto back = std::make_unique<Catalog>();
    QVERIFY(back->loadCatalogCache(path));
    QCOMPARE(back->gameCount, 2);
    QCOMPARE(back->roomCount, 3);
    QCOMPARE(bytesOf(back->games, 2 * sizeof(GameEntry)), bytesOf(g));
    QCOMPARE(bytesOf(back->rooms, 3 * sizeof(RoomEntry)), bytesOf(r));
    QCOMPARE(back->games[1].reserved[2], uint8_t(0x23));
}

void TestCatalogCache::appendDropsPastCapacity()
{
    auto c = std::make_unique<Catalog>();
    for (int i = 0; i < MaxGames; ++i) {
        const GameEntry g = makeGame(i, 1, "g", GameKind::Tree, 0);
        QVERIFY(c->appendGame(g));
    }
    for (int i = 0; i < MaxRooms; ++i) {
        const RoomEntry r = makeRoom(i, i, "r", "t");
        QVERIFY(c->appendRoom(r));
    }
    const GameEntry extraGame = makeGame(1000, 1, "extra", GameKind::Tree, 0);
    const RoomEntry extraRoom = makeRoom(1000, 1, "extra", "t");
    // Appends past capacity return false and leave the counts and the last held record unchanged.
    QVERIFY(!c->appendGame(extraGame));
    QVERIFY(!c->appendRoom(extraRoom));
    QCOMPARE(c->gameCount, MaxGames);
    QCOMPARE(c->roomCount, MaxRooms);
    QCOMPARE(c->games[MaxGames - 1].id, MaxGames - 1);
    QCOMPARE(c->rooms[MaxRooms - 1].gameId, MaxRooms - 1);

    // A full catalog still saves and loads whole.
    const QString path = m_dir.filePath("full.tvr");
    QVERIFY(c->saveCatalogCache(path));
    // 18 + 11200 + 24000 = 35218 bytes, so MaxGames is 100 and MaxRooms 500 here.
    QCOMPARE(readFile(path).size(), 18 + 100 * 112 + 500 * 48);
    auto back = std::make_unique<Catalog>();
    QVERIFY(back->loadCatalogCache(path));
    QCOMPARE(back->gameCount, MaxGames);
    QCOMPARE(back->roomCount, MaxRooms);
    QCOMPARE(back->rooms[MaxRooms - 1].launchNumber, MaxRooms - 1);
}

void TestCatalogCache::appendWithoutResetFollowsHeldRecords()
{
    auto c = std::make_unique<Catalog>();
    const GameEntry a = makeGame(1, 1, "a", GameKind::Tree, 0);
    const GameEntry b = makeGame(2, 1, "b", GameKind::Tree, 0);
    QVERIFY(c->appendGame(a));
    QVERIFY(c->appendGame(b));
    c->resetCatalog();
    QCOMPARE(c->gameCount, 0);
    // The reset keeps the bytes; only the counts start over.
    QCOMPARE(c->games[1].id, 2);
    QVERIFY(c->appendGame(b));
    QVERIFY(c->appendGame(a));
    QCOMPARE(c->games[0].id, 2);
    QCOMPARE(c->games[1].id, 1);
}

void TestCatalogCache::load_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("games");
    QTest::addColumn<int>("rooms");

    const GameEntry g = makeGame(12, 3, "Chess", GameKind::Tree, 0x11);
    const RoomEntry r = makeRoom(12, 5, "Room", "text");

    // Rejected rows expect 7 and 9 because a rejected load keeps the counts set by fillWithJunk;
    // this literal has ten characters and no zero byte.
    QTest::newRow("tenth magic byte not zero") << (QByteArray("TAVR1.0.1X") + le32(0) + le32(0)) << false << 7 << 9;
    QTest::newRow("other magic") << (QByteArray("TAVR1.0.2", 10) + le32(0) + le32(0)) << false << 7 << 9;
    QTest::newRow("empty file") << QByteArray() << false << 7 << 9;
    QTest::newRow("cut inside the magic") << QByteArray("TAVR1") << false << 7 << 9;
    // Nine bytes compare as the magic with its zero: an empty catalog.
    QTest::newRow("magic without its zero") << QByteArray("TAVR1.0.1") << true << 0 << 0;
    // Only two count bytes are present: the game count reads as 1 and the missing bytes read as
    // zero, so rooms are 0. The single game slot starts past the end of the file and must be all
    // zero.
    QTest::newRow("cut inside the counts") << (QByteArray("TAVR1.0.1", 10) + QByteArray("\x01\x00", 2)) << true << 1 << 0;
    QTest::newRow("counts without records") << header(2, 3) << true << 2 << 3;
    QTest::newRow("one game of two, no rooms") << (header(2, 1) + bytesOf(g)) << true << 2 << 1;
    // Ten room bytes are present; load expects them followed by 38 zero bytes.
    QTest::newRow("room cut short") << (header(0, 1) + bytesOf(&r, 10)) << true << 0 << 1;
    // -2147483647 - 1 is written this way because 2147483648 does not fit an int. Both negative
    // counts load as zero, and the game bytes after them are ignored.
    QTest::newRow("negative counts") << (header(-1, -2147483647 - 1) + bytesOf(g)) << true << 0 << 0;
    // Trailing bytes are accepted, but this tag does not start with "whole", so the file counts as
    // not read whole and is kept.
    QTest::newRow("bytes after the rooms") << (header(1, 1) + bytesOf(g) + bytesOf(r) + "x") << true << 1 << 1;
    QTest::newRow("whole") << (header(1, 1) + bytesOf(g) + bytesOf(r)) << true << 1 << 1;
    QTest::newRow("whole and empty") << header(0, 0) << true << 0 << 0;
}

void TestCatalogCache::load()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, accepted);
    QFETCH(int, games);
    QFETCH(int, rooms);

    const QString path = m_dir.filePath("load.tvr");
    QVERIFY(writeFile(path, file));
    auto c = std::make_unique<Catalog>();
    fillWithJunk(*c);
    QCOMPARE(c->loadCatalogCache(path), accepted);
    QCOMPARE(c->gameCount, games);
    QCOMPARE(c->roomCount, rooms);

    // Only a file read whole may be written over in this run; any other
    // would lose what could not be read.
    const bool whole = QByteArray(QTest::currentDataTag()).startsWith("whole");
    QCOMPARE(c->cacheKept(), !whole);
    {
        auto other = std::make_unique<Catalog>();
        // A second catalog loads the same file and tries to save over it. The save succeeds only
        // for a whole file, and otherwise the bytes on disk stay unchanged; the file is then
        // rewritten so the checks below see the original.
        other->loadCatalogCache(path);
        other->appendGame(makeGame(99, 1, "New", GameKind::Tree, 0));
        QCOMPARE(other->saveCatalogCache(path), whole);
        QCOMPARE(readFile(path) == file, !whole);
        QVERIFY(writeFile(path, file));
    }

    if (!accepted) {
        QCOMPARE(c->games[0].id, int32_t(0xABABABAB));
        return;
    }

    // Every counted slot holds the file's bytes, and zero where the file ends.
    for (int i = 0; i < games; ++i) {
        const qsizetype at = 18 + qsizetype(i) * 112;
        // want holds the file's bytes for this slot. If the slot starts inside the file, they are
        // padded with zeros to a full record; if it starts past the end, want is empty and the
        // whole slot must be zero. E.g. "room cut short": at 18, file size 28, 10 bytes padded to
        // 48.
        const QByteArray want = file.mid(at, 112).leftJustified(at < file.size() ? 112 : 0, '\0');
        QCOMPARE(bytesOf(&c->games[i], 112).left(want.size()), want);
        QVERIFY(isZero(reinterpret_cast<const char *>(&c->games[i]) + want.size(), 112 - std::size_t(want.size())));
    }
    for (int i = 0; i < rooms; ++i) {
        // Room offsets are counted after the file's own game count.
        const qsizetype at = 18 + qsizetype(games) * 112 + qsizetype(i) * 48;
        const QByteArray want = file.mid(at, 48).leftJustified(at < file.size() ? 48 : 0, '\0');
        QCOMPARE(bytesOf(&c->rooms[i], 48).left(want.size()), want);
        QVERIFY(isZero(reinterpret_cast<const char *>(&c->rooms[i]) + want.size(), 48 - std::size_t(want.size())));
    }
}

void TestCatalogCache::countsAboveCapacitySkipExtraGames()
{
    // 102 games and 501 rooms, two and one above capacity.
    QByteArray file = header(102, 501);
    for (int i = 0; i < 102; ++i) {
        const GameEntry g = makeGame(i, 1, "g", GameKind::Tree, 0);
        file += bytesOf(g);
    }
    for (int i = 0; i < 501; ++i) {
        const RoomEntry r = makeRoom(7, i, "r", "t");
        file += bytesOf(r);
    }
    const QString path = m_dir.filePath("big.tvr");
    QVERIFY(writeFile(path, file));

    auto c = std::make_unique<Catalog>();
    QVERIFY(c->loadCatalogCache(path));
    // Only 100 games and 500 rooms are held, so the file is not read whole and stays kept.
    QVERIFY(c->cacheKept());
    QCOMPARE(c->gameCount, MaxGames);
    QCOMPARE(c->roomCount, MaxRooms);
    QCOMPARE(c->games[99].id, 99);
    // The rooms start after all 102 games of the file.
    QCOMPARE(c->rooms[0].gameId, 7);
    QCOMPARE(c->rooms[0].launchNumber, 0);
    QCOMPARE(c->rooms[499].launchNumber, 499);
}

void TestCatalogCache::missingFileLeavesCatalog()
{
    auto c = std::make_unique<Catalog>();
    fillWithJunk(*c);
    QVERIFY(!c->loadCatalogCache(m_dir.filePath("absent.tvr")));
    QCOMPARE(c->gameCount, 7);
    QCOMPARE(c->roomCount, 9);
    // A missing file is not kept, so a later save may create it.
    QVERIFY(!c->cacheKept());
}

void TestCatalogCache::unreadableCacheIsKept()
{
    // The folder is open to all, so only the file's own mode keeps it from being read.
    QTemporaryDir open;
    // 0x7777 sets every read, write and execute flag for owner, user, group and other.
    QVERIFY(QFile::setPermissions(open.path(), QFile::Permissions(0x7777)));
    const QString path = open.filePath("gamesvr.tvr");
    QByteArray file = header(1, 0) + bytesOf(makeGame(12, 3, "Chess", GameKind::Tree, 0));
    QVERIFY(writeFile(path, file));
    // Empty permissions let no one read or write the file.
    QVERIFY(QFile::setPermissions(path, QFile::Permissions()));
    const int code = withoutRoot([&] {
        auto c = std::make_unique<Catalog>();
        // The load fails, the file is marked kept, and saving refuses to overwrite it.
        return !c->loadCatalogCache(path) && c->cacheKept() && !c->saveCatalogCache(path);
    });
    // Read access is restored so the file can be read back below and removed with the folder.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(code, 0);
    QCOMPARE(readFile(path), file);
}

// A cache that could not be read whole is kept until the server has sent a
// whole catalog (from its beginning to its end); then it is replaced at once,
// and the damaged file stays beside it as "gamesvr.tvr.bad".
void TestCatalogCache::damagedCacheHealedByAWholeCatalog_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("frames"); // r: begin, g: a game, d: end
    QTest::addColumn<bool>("healed");

    const QByteArray cut = header(2, 1) + bytesOf(makeGame(12, 3, "Chess", GameKind::Tree, 0));
    QTest::newRow("cut short, whole catalog") << cut << "rggd" << true;
    QTest::newRow("cut short, empty catalog") << cut << "rd" << true;
    QTest::newRow("foreign file, whole catalog") << QByteArray("not a catalog at all") << "rgd" << true;
    // The games arrive without a reset, so they are not a whole catalog.
    QTest::newRow("catalog without its beginning") << cut << "ggd" << false;
    QTest::newRow("catalog without its end") << cut << "rgg" << false;
    QTest::newRow("ended twice, begun once") << cut << "dgd" << false;
}

void TestCatalogCache::damagedCacheHealedByAWholeCatalog()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, frames);
    QFETCH(bool, healed);

    const QString path = m_dir.filePath("gamesvr.tvr");
    QVERIFY(writeFile(path, file));
    // An older ".bad" file is replaced when the cache heals and left as it is when it does not.
    QVERIFY(writeFile(path + ".bad", "an older damaged cache"));
    auto c = std::make_unique<Catalog>();
    c->loadCatalogCache(path);
    QVERIFY(c->cacheKept());

    int games = 0;
    // Frames are replayed in order: 'r' resets, 'g' appends a game with ids from 100, and any
    // other character calls catalogArrived.
    for (const QChar frame : frames) {
        if (frame == 'r')
            c->resetCatalog();
        else if (frame == 'g')
            c->appendGame(makeGame(100 + games++, 1, "New", GameKind::Both, 0));
        else
            c->catalogArrived(path);
    }
    QCOMPARE(c->cacheKept(), !healed);
    if (!healed) {
        QCOMPARE(readFile(path), file);
        // While kept, the save refuses and the damaged bytes stay on disk.
        QVERIFY(!c->saveCatalogCache(path));
        QCOMPARE(readFile(path), file);
        QCOMPARE(readFile(path + ".bad"), QByteArray("an older damaged cache"));
        return;
    }
    QCOMPARE(readFile(path + ".bad"), file);
    auto again = std::make_unique<Catalog>();
    // catalogArrived has already written the new catalog, so it loads whole before any save at
    // exit.
    QVERIFY(again->loadCatalogCache(path));
    QVERIFY(!again->cacheKept());
    QCOMPARE(again->gameCount, c->gameCount);
    QCOMPARE(again->roomCount, 0);
    // The exit writes it as ever.
    QVERIFY(c->saveCatalogCache(path));
}

void TestCatalogCache::saveIntoMissingFolderFails()
{
    auto c = std::make_unique<Catalog>();
    QVERIFY(!c->saveCatalogCache(m_dir.filePath("no/such/folder/gamesvr.tvr")));
}

QTEST_GUILESS_MAIN(TestCatalogCache)
#include "tst_catalogcache.moc"
