/*
 * Tests AccountStore, Settings, loadUserFiles and saveUserFiles on a binary "user.dat" and a text
 * "set.ini" in a temporary folder. The helpers build "user.dat" byte by byte: a 34-byte header
 * (10-byte magic, 20-byte last-user field, four-byte count from le32) and then 61-byte records
 * (flag byte, 20-byte name, 40-byte hex cipher). Session copies the app's login path: it always
 * sets the last-user field and remembers the account only while remember-user is checked. Most
 * tests load, change, save and compare bytes; a file the store could not take in whole is expected
 * to be flagged kept and left untouched by the save.
 */
#include "files/gbk.h"
#include "store/accounts.h"
#include "store/rc4.h"
#include "store/settings.h"
#include "store/userfiles.h"
#include "tests/common/childprocess.h"
#include "tests/common/testkit.h"
#include "tests/store/digests.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/stat.h>

using namespace TestKit;

namespace {

// The explicit length keeps the trailing zero byte, which the plain C-string constructor would
// stop at.
const QByteArray Magic("TAVR1.0.1\0", 10);

// Cuts or pads to exactly width bytes: field("last", 20) gives "last" followed by 16 zero bytes.
QByteArray field(const QByteArray &text, int width)
{
    QByteArray bytes = text.left(width);
    bytes.append(QByteArray(width - bytes.size(), '\0'));
    return bytes;
}

// The flag byte is 1 only when a cipher is given; record("a") is a zero flag, "a" padded to 20 and
// 40 zero bytes, 61 bytes in all.
QByteArray record(const QByteArray &name, const QByteArray &cipher = QByteArray())
{
    return QByteArray(1, cipher.isEmpty() ? '\0' : '\1') + field(name, 20) + field(cipher, 40);
}

// The count is passed apart from the records so that tests can write a count that disagrees with
// them.
QByteArray userDat(const QByteArray &lastUser, int32_t count, const QList<QByteArray> &records)
{
    QByteArray data = Magic + field(lastUser, 20) + le32(count);
    for (const QByteArray &r : records)
        data += r;
    return data;
}

// Covers all MaxAccounts slots as well as the count, so a stray write into an unused slot changes
// the result.
QByteArray storeBytes(const AccountStore &store)
{
    QByteArray bytes;
    for (int i = 0; i < MaxAccounts; ++i)
        bytes += bytesOf(&store.slot(i), 61);
    return bytes + le32(store.count());
}

// A store that has remembered the given logins, in order, with the check
// boxes as they are, as a run records the logins the portal accepted.
struct Session
{
    AccountStore store;
    Settings settings;

    void login(const QByteArray &name, const QByteArray &pass)
    {
        // Set before the check, so the last user changes even when the account is not remembered.
        store.setLastUserField(name);
        if (settings.rememberUser())
            store.remember(name, pass, settings.rememberPassword());
    }
};

} // namespace

// One slot per behaviour; the _data slots feed rows to the slot of the same name through QFETCH.
class TestAccounts : public QObject
{
    Q_OBJECT

private slots:
    void fileLayout_data();
    void fileLayout();
    void roundTripKeepsEveryByte();
    void unusableFileLeavesEmptyStore_data();
    void unusableFileLeavesEmptyStore();
    void counts_data();
    void counts();
    void settings_data();
    void settings();
    void lastUserAndPasswordRestored_data();
    void lastUserAndPasswordRestored();
    void oldKeyPasswordFillsBox();
    void rememberUserUncheckedChangesNothing();
    void rememberUpdatesInPlace();
    void rememberWithoutPasswordClearsIt();
    void namesDifferingInCaseAreSeparate();
    void twentyFirstAccountNotStored();
    void passwordThatCannotBeEncipheredIsNotKept();
    void nameWithoutGbkFormNotStored();
    void forget_data();
    void forget();
    void fillPassword();
    void settingsWrittenAfterAccounts();
    void unreadableFilesAreKept_data();
    void unreadableFilesAreKept();
    void unwritableFolderChangesNeitherFile();
    void filesAreTheOwnersAlone_data();
    void filesAreTheOwnersAlone();
};

void TestAccounts::fileLayout_data()
{
    QTest::addColumn<int>("accounts");
    QTest::addColumn<int>("size");
    // The sizes follow the layout: 34 header bytes, plus 61 per record: 34 + 61 = 95 and 34 + 122
    // = 156.
    QTest::newRow("no account") << 0 << 34;
    QTest::newRow("one account") << 1 << 95;
    QTest::newRow("two accounts") << 2 << 156;
}

void TestAccounts::fileLayout()
{
    QFETCH(int, accounts);
    QFETCH(int, size);
    QTemporaryDir dir;
    Session s;
    // Without this the saved record would carry no cipher and a zero flag.
    s.settings.setRememberPassword(true);
    for (int i = 0; i < accounts; ++i)
        s.login("player" + QByteArray::number(i), "abc");
    // Set after the logins, so the header names "last" rather than the last account remembered.
    s.store.setLastUserField("last");
    QVERIFY(saveUserFiles(s.store, s.settings, dir.path()));
    const QByteArray data = readFile(dir.filePath("user.dat"));
    QCOMPARE(data.size(), size);
    QCOMPARE(data.left(10), Magic);
    QCOMPARE(data.mid(10, 20), field("last", 20));
    QCOMPARE(data.mid(30, 4), le32(accounts));
    if (accounts > 0)
        QCOMPARE(data.mid(34, 61), record("player0", "66949E"));
}

void TestAccounts::roundTripKeepsEveryByte()
{
    QTemporaryDir dir;
    // Bytes after the terminators, a GBK name and a record without password.
    QByteArray odd = record("b", "66949E");
    // Index 6 is the name's byte 5, past "b" at index 1 and its terminator at index 2, so the
    // round trip must keep bytes the name never uses.
    odd[1 + 5] = 'x';
    const QByteArray chinese = *Gbk::encode(QStringLiteral("玩家"));
    // The last-user field holds "a", its terminator and two stray bytes, which must also survive.
    const QByteArray data = userDat(QByteArray("a\0zz", 4), 3,
                                    {record("a", rc4Hex(Rc4KeyStrength::Strong128, "pw")), odd,
                                     record(chinese)});
    QVERIFY(writeFile(dir.filePath("user.dat"), data));
    // The comment line and the autorun key must both come back byte for byte.
    const QByteArray ini = "; kept\r\n[option]\r\nsaveuser=1\r\nsavepwd=1\r\nautorun=1\r\nselect=1\r\n";
    QVERIFY(writeFile(dir.filePath("set.ini"), ini));

    AccountStore store;
    Settings settings;
    QVERIFY(loadUserFiles(store, settings, dir.path()));
    QCOMPARE(store.names(), QStringList({"a", "b", QStringLiteral("玩家")}));
    QCOMPARE(store.lastUser(), QString("a"));
    QCOMPARE(store.passwordFor(store.lastUser()), std::optional<QString>("pw"));
    QVERIFY(saveUserFiles(store, settings, dir.path()));
    // Loading and saving with no change in between must reproduce the file exactly.
    QCOMPARE(readFile(dir.filePath("user.dat")), data);
    QCOMPARE(readFile(dir.filePath("set.ini")), ini);
}

void TestAccounts::unusableFileLeavesEmptyStore_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("missing") << MissingFile;
    QTest::newRow("empty") << QByteArray();
    // Only the magic's last digit differs; the rest is a valid file.
    QTest::newRow("wrong magic") << QByteArray("TAVR1.0.2\0", 10) + userDat("a", 1, {record("a")}).mid(10);
    QTest::newRow("magic without its zero") << QByteArray("TAVR1.0.1x") + userDat("a", 1, {record("a")}).mid(10);
    // Shorter than the magic itself.
    QTest::newRow("part of the magic") << QByteArray("TAVR1");
}

void TestAccounts::unusableFileLeavesEmptyStore()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    if (content != MissingFile)
        QVERIFY(writeFile(dir.filePath("user.dat"), content));
    // Ignored: the check boxes and the view stay as the window had them.
    QVERIFY(writeFile(dir.filePath("set.ini"), "[option]\r\nsaveuser=0\r\nsavepwd=1\r\nselect=1\r\n"));

    AccountStore store;
    // This account must be gone after the failed load, not carried over.
    store.remember("before", "pw", true);
    Settings settings;
    QSignalSpy changes(&settings, &Settings::changed);
    QVERIFY(!loadUserFiles(store, settings, dir.path()));
    QCOMPARE(store.count(), 0);
    QVERIFY(store.names().isEmpty());
    QCOMPARE(store.lastUser(), QString());
    // These differ from the ini's saveuser=0 and select=1, and changed never fires, so set.ini was
    // not applied.
    QVERIFY(settings.rememberUser());
    QVERIFY(settings.rememberPassword());
    QCOMPARE(settings.gameList(), Settings::GameList::Tree);
    QCOMPARE(changes.size(), 0);

    // A file that is there is not written over at the end of the run: an
    // empty "user.dat" would otherwise lose every account for good.
    QCOMPARE(store.isKept(), content != MissingFile);
    // Changes made after the load still must not reach a file that is there.
    store.remember("new", "pw", false);
    store.setLastUserField("new");
    QVERIFY(saveUserFiles(store, settings, dir.path()));
    if (content != MissingFile)
        QCOMPARE(readFile(dir.filePath("user.dat")), content);
    else
        QCOMPARE(readFile(dir.filePath("user.dat")).size(), 34 + 61);
}

void TestAccounts::counts_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("names");
    // Twenty-one records on disk but only the first twenty names are expected.
    QList<QByteArray> twentyOne;
    QStringList twenty;
    for (int i = 0; i < 21; ++i) {
        twentyOne << record("u" + QByteArray::number(i));
        if (i < 20)
            twenty << "u" + QString::number(i);
    }
    // A negative count loads as zero accounts.
    QTest::newRow("negative") << userDat("a", -1, {record("a")}) << 0 << QStringList();
    // The count is cut to MaxAccounts and the 21st record is dropped.
    QTest::newRow("21") << userDat("a", 21, twentyOne) << 20 << twenty;
    // The largest signed 32-bit count also gives 20 slots: two real names and 18 empty ones.
    QTest::newRow("huge") << userDat("a", 0x7FFFFFFF, {record("a"), record("b")}) << 20
                          << QStringList({"a", "b"}) + QStringList(18, QString());
    // The count is kept even though records are missing; the missing slots read as all-zero with
    // empty names.
    QTest::newRow("fewer records than the count")
        << userDat("a", 3, {record("a")}) << 3 << QStringList({"a", "", ""});
    // record("bcd").left(3) is the flag byte plus "bc", so the cut record still yields the name
    // "bc".
    QTest::newRow("record cut short") << userDat("a", 2, {record("a"), record("bcd").left(3)}) << 2
                                      << QStringList({"a", "bc"});
    // A file holding just the magic still loads, with no accounts.
    QTest::newRow("magic only") << Magic << 0 << QStringList();
    // Only one byte of the count is present; it is read as 2, and both slots stay empty.
    QTest::newRow("count cut short") << Magic + field("a", 20) + QByteArray("\x02", 1) << 2
                                     << QStringList({"", ""});
    // A byte after the last record is ignored when reading.
    QTest::newRow("bytes after the records") << userDat("a", 1, {record("a")}) + "x" << 1 << QStringList({"a"});
}

void TestAccounts::counts()
{
    QFETCH(QByteArray, content);
    QFETCH(int, count);
    QFETCH(QStringList, names);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("user.dat"), content));
    AccountStore store;
    Settings settings;
    QVERIFY(loadUserFiles(store, settings, dir.path()));
    QCOMPARE(store.count(), count);
    QCOMPARE(store.names(), names);
    // Nothing beyond the loaded records is left in the array.
    for (int i = count; i < MaxAccounts; ++i)
        QCOMPARE(bytesOf(&store.slot(i), 61), QByteArray(61, '\0'));
    // None of these files reads back whole from what the store holds: each
    // stays as it is.
    QVERIFY(store.isKept());
    // The save must return true even though it leaves the kept file unwritten.
    QVERIFY(saveUserFiles(store, settings, dir.path()));
    QCOMPARE(readFile(dir.filePath("user.dat")), content);
}

void TestAccounts::settings_data()
{
    QTest::addColumn<QByteArray>("ini");   // MissingFile: no file
    QTest::addColumn<bool>("rememberUser");
    QTest::addColumn<bool>("rememberPassword");
    QTest::addColumn<QString>("view");     // the game list shown
    const QByteArray head = "[option]\r\n";
    // With no set.ini the defaults apply: remember user on, remember password off, list view.
    QTest::newRow("no file") << MissingFile << true << false << "list";
    QTest::newRow("no keys") << head << true << false << "list";
    // Keys outside the [option] section are not read.
    QTest::newRow("other section") << QByteArray("[other]\r\nsaveuser=0\r\nselect=0\r\n") << true << false << "list";
    QTest::newRow("saveuser 0") << head + "saveuser=0\r\n" << false << false << "list";
    QTest::newRow("saveuser 1") << head + "saveuser=1\r\n" << true << false << "list";
    // Any nonzero saveuser counts as checked, but savepwd needs exactly 1 (5 reads as off), and
    // only select=1 gives the list view.
    QTest::newRow("saveuser 5") << head + "saveuser=5\r\n" << true << false << "list";
    QTest::newRow("savepwd 0") << head + "savepwd=0\r\n" << true << false << "list";
    QTest::newRow("savepwd 1") << head + "savepwd=1\r\n" << true << true << "list";
    QTest::newRow("savepwd 5") << head + "savepwd=5\r\n" << true << false << "list";
    QTest::newRow("select 0") << head + "select=0\r\n" << true << false << "tree";
    QTest::newRow("select 1") << head + "select=1\r\n" << true << false << "list";
    QTest::newRow("select 2") << head + "select=2\r\n" << true << false << "tree";
    // Key names match regardless of case: SaveUser=0 clears remember user.
    QTest::newRow("all written") << head + "SaveUser=0\r\nsavepwd=1\r\nautorun=0\r\nselect=0\r\n"
                                 << false << true << "tree";
    QTest::newRow("autorun 1") << head + "autorun=1\r\n" << true << false << "list";
}

void TestAccounts::settings()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, rememberUser);
    QFETCH(bool, rememberPassword);
    QFETCH(QString, view);
    QTemporaryDir dir;
    // An empty but valid "user.dat", so the load succeeds and goes on to read set.ini.
    QVERIFY(writeFile(dir.filePath("user.dat"), userDat("", 0, {})));
    if (ini != MissingFile)
        QVERIFY(writeFile(dir.filePath("set.ini"), ini));
    AccountStore store;
    Settings settings;
    // Turned off first, so a true after loading shows the load itself set it.
    settings.setAutorun(false);
    QSignalSpy changes(&settings, &Settings::changed);
    QVERIFY(loadUserFiles(store, settings, dir.path()));
    QCOMPARE(settings.rememberUser(), rememberUser);
    QCOMPARE(settings.rememberPassword(), rememberPassword);
    QCOMPARE(settings.gameList(), view == "list" ? Settings::GameList::Icons : Settings::GameList::Tree);
    QCOMPARE(changes.size(), 1); // once, for the whole file
    // The start-with-desktop choice lasts from run to run.
    QCOMPARE(settings.autorun(), !ini.contains("autorun=0"));
}

void TestAccounts::lastUserAndPasswordRestored_data()
{
    QTest::addColumn<QByteArray>("lastUser");
    QTest::addColumn<QString>("password");
    QTest::newRow("saved with password") << QByteArray("alice") << "secret";
    // Saved without a password: passwordFor gives an empty string, which empties the box.
    QTest::newRow("saved without password") << QByteArray("bob") << "";
    QTest::newRow("never saved") << QByteArray("carol") << "<as it was>";
    // Name lookup is case-sensitive, so "Alice" does not find "alice".
    QTest::newRow("differs in case") << QByteArray("Alice") << "<as it was>";
}

void TestAccounts::lastUserAndPasswordRestored()
{
    QFETCH(QByteArray, lastUser);
    QFETCH(QString, password);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("user.dat"),
             userDat(lastUser, 2, {record("alice", rc4Hex(Rc4KeyStrength::Strong128, "secret")),
                                   record("bob")})));
    AccountStore store;
    Settings settings;
    QVERIFY(loadUserFiles(store, settings, dir.path()));
    // lastUserField keeps the raw 20 bytes, while lastUser gives the text.
    QCOMPARE(store.lastUserField(), field(lastUser, 20));
    QCOMPARE(store.lastUser(), QString::fromLatin1(lastUser));
    // value_or turns a nullopt result into "<as it was>", the row's marker for a box left as it
    // was.
    QCOMPARE(store.passwordFor(store.lastUser()).value_or("<as it was>"), password);
}

void TestAccounts::oldKeyPasswordFillsBox()
{
    // Written by an installation whose provider derived a 40-bit key.
    QTemporaryDir dir;
    // The cipher here is made under the Base40 key, not Strong128 as elsewhere.
    QVERIFY(writeFile(dir.filePath("user.dat"),
             userDat("old", 1, {record("old", rc4Hex(Rc4KeyStrength::Base40, "p@ssw0rd"))})));
    AccountStore store;
    Settings settings;
    QVERIFY(loadUserFiles(store, settings, dir.path()));
    QCOMPARE(store.passwordFor("old"), std::optional<QString>("p@ssw0rd"));

    // Saved again, it is kept as it was read.
    QVERIFY(saveUserFiles(store, settings, dir.path()));
    // Offset 34 + 21 is the first record's cipher field, after the header, the flag and the name;
    // an eight-byte password gives 16 hex characters.
    QCOMPARE(readFile(dir.filePath("user.dat")).mid(34 + 21, 16),
             rc4Hex(Rc4KeyStrength::Base40, "p@ssw0rd"));
}

void TestAccounts::rememberUserUncheckedChangesNothing()
{
    Session s;
    s.login("alice", "secret");
    // Snapshot of every slot and the count before the logins that must not change them.
    const QByteArray before = storeBytes(s.store);
    const QStringList names = s.store.names();
    // With remember user off, Session::login never calls remember, whatever the password box says.
    s.settings.setRememberUser(false);
    s.settings.setRememberPassword(true);
    s.login("bob", "pw");
    s.login("alice", "changed");
    s.settings.setRememberPassword(false);
    s.login("alice", "changed");
    QCOMPARE(storeBytes(s.store), before);
    QCOMPARE(s.store.names(), names);
}

void TestAccounts::rememberUpdatesInPlace()
{
    Session s;
    s.login("alice", "one");
    s.login("bob", "two");
    // alice is updated in slot 0 instead of being appended, so the order stays alice, bob.
    s.login("alice", "three");
    QCOMPARE(s.store.count(), 2);
    QCOMPARE(s.store.names(), QStringList({"alice", "bob"}));
    QCOMPARE(QByteArray(s.store.slot(0).userName), QByteArray("alice"));
    QCOMPARE(QByteArray(s.store.slot(0).passwordText), rc4Hex(Rc4KeyStrength::Strong128, "three"));
    QCOMPARE(s.store.slot(0).passwordSaved, uint8_t(1));
    // Only a name new to the list is reported as added.
    QVERIFY(!s.store.remember("bob", "four", true));
    QVERIFY(s.store.remember("carol", "five", true));
}

void TestAccounts::rememberWithoutPasswordClearsIt()
{
    Session s;
    s.login("alice", "secret");
    QCOMPARE(s.store.slot(0).passwordSaved, uint8_t(1));
    s.settings.setRememberPassword(false);
    // Same name, now remembered without its password.
    s.login("alice", "secret");
    QCOMPARE(s.store.count(), 1);
    QCOMPARE(s.store.slot(0).passwordSaved, uint8_t(0));
    QCOMPARE(QByteArray(s.store.slot(0).userName), QByteArray("alice"));
    // The whole 40-byte cipher field is zeroed, not just its first byte.
    QCOMPARE(QByteArray(s.store.slot(0).passwordText, 40), QByteArray(40, '\0'));
}

void TestAccounts::namesDifferingInCaseAreSeparate()
{
    Session s;
    s.login("alice", "one");
    // Names are compared case-sensitively, so "Alice" takes a second slot.
    s.login("Alice", "two");
    QCOMPARE(s.store.count(), 2);
    QCOMPARE(s.store.names(), QStringList({"alice", "Alice"}));
    QCOMPARE(s.store.passwordFor("Alice"), std::optional<QString>("two"));
}

void TestAccounts::twentyFirstAccountNotStored()
{
    Session s;
    // Fills all MaxAccounts slots, u0 to u19.
    for (int i = 0; i < MaxAccounts; ++i)
        s.login("u" + QByteArray::number(i), "pw");
    const QByteArray full = storeBytes(s.store);
    // A full store refuses a new name, returns false and changes no byte.
    QVERIFY(!s.store.remember("extra", "pw", true));
    QCOMPARE(s.store.count(), MaxAccounts);
    QCOMPARE(storeBytes(s.store), full);
    QCOMPARE(s.store.names().size(), MaxAccounts);
    QVERIFY(!s.store.names().contains("extra"));
    // A saved one can still be updated.
    s.settings.setRememberPassword(false);
    // u19 sits in the last slot, so updating a full store works to its end.
    s.login("u19", "pw");
    QCOMPARE(s.store.slot(19).passwordSaved, uint8_t(0));
}

void TestAccounts::passwordThatCannotBeEncipheredIsNotKept()
{
    Session s;
    // A 17-byte password is refused even though its 34 hex characters would fit the 40-byte field;
    // the account is still stored, with flag 0.
    s.login("alice", "abcdefghijklmnopq");   // 17 bytes
    QCOMPARE(s.store.count(), 1);
    QCOMPARE(s.store.slot(0).passwordSaved, uint8_t(0));
    QCOMPARE(QByteArray(s.store.slot(0).passwordText, 40), QByteArray(40, '\0'));
    s.login("bob", "abcdefghijklmnop");      // 16 bytes still fit
    // QByteArray from a char pointer stops at the first zero: 16 bytes give 32 hex characters.
    QCOMPARE(QByteArray(s.store.slot(1).passwordText).size(), 32);
}

void TestAccounts::nameWithoutGbkFormNotStored()
{
    Session s;
    // The store refuses this name, so nothing is added and the count stays 0.
    s.login("\xFF\xFF", "pw");
    QCOMPARE(s.store.count(), 0);
    QVERIFY(s.store.names().isEmpty());
}

void TestAccounts::forget_data()
{
    QTest::addColumn<QList<QByteArray>>("saved");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QByteArray>>("after");
    QTest::addColumn<QStringList>("namesAfter");
    QTest::newRow("not saved") << QList<QByteArray>{"a", "b"} << "c" << QList<QByteArray>{"a", "b"}
                               << QStringList({"a", "b"});
    QTest::newRow("differs in case") << QList<QByteArray>{"a", "b"} << "A"
                                     << QList<QByteArray>{"a", "b"} << QStringList({"a", "b"});
    QTest::newRow("first") << QList<QByteArray>{"a", "b", "c"} << "a" << QList<QByteArray>{"b", "c"}
                           << QStringList({"b", "c"});
    QTest::newRow("middle keeps order") << QList<QByteArray>{"a", "b", "c", "d"} << "b"
                                        << QList<QByteArray>{"a", "c", "d"} << QStringList({"a", "c", "d"});
    QTest::newRow("last") << QList<QByteArray>{"a", "b"} << "b" << QList<QByteArray>{"a"}
                          << QStringList({"a"});
    // With a name saved twice, only the first match is removed.
    QTest::newRow("saved twice, the first goes") << QList<QByteArray>{"a", "b", "a", "c"} << "a"
                                                 << QList<QByteArray>{"b", "a", "c"}
                                                 << QStringList({"b", "a", "c"});
    // Text with no GBK form matches no record.
    QTest::newRow("no GBK form") << QList<QByteArray>{"a"} << QStringLiteral("\U0001F600")
                                 << QList<QByteArray>{"a"} << QStringList({"a"});
}

void TestAccounts::forget()
{
    QFETCH(QList<QByteArray>, saved);
    QFETCH(QString, text);
    QFETCH(QList<QByteArray>, after);
    QFETCH(QStringList, namesAfter);
    QTemporaryDir dir;
    QList<QByteArray> records;
    for (const QByteArray &name : saved)
        records << record(name, rc4Hex(Rc4KeyStrength::Strong128, "pw-" + name));
    QVERIFY(writeFile(dir.filePath("user.dat"), userDat("", int32_t(saved.size()), records)));
    AccountStore store;
    Settings settings;
    QVERIFY(loadUserFiles(store, settings, dir.path()));

    // forget returns true exactly when a record was removed.
    const bool changed = after.size() != saved.size();
    QCOMPARE(store.forget(text), changed);
    QCOMPARE(store.names(), namesAfter);
    QCOMPARE(store.count(), int32_t(after.size()));
    for (int i = 0; i < after.size(); ++i) {
        // Whole records move, passwords with their names.
        QCOMPARE(bytesOf(&store.slot(i), 61),
                 record(after[i], rc4Hex(Rc4KeyStrength::Strong128, "pw-" + after[i])));
    }
    // The slot freed at the end of the list is zeroed.
    QCOMPARE(bytesOf(&store.slot(int(after.size())), 61), QByteArray(61, '\0'));
}

void TestAccounts::fillPassword()
{
    Session s;
    s.login("alice", "one");
    s.settings.setRememberPassword(false);
    s.login("bob", "two");

    QCOMPARE(s.store.passwordFor("alice"), std::optional<QString>("one"));
    // Saved without its password: the box is emptied.
    QCOMPARE(s.store.passwordFor("bob"), std::optional<QString>(QString()));
    // Not saved, or text with no GBK form: the box stays as it was.
    QCOMPARE(s.store.passwordFor("nobody"), std::nullopt);
    QCOMPARE(s.store.passwordFor(QStringLiteral("\U0001F600")), std::nullopt);
}

void TestAccounts::settingsWrittenAfterAccounts()
{
    QTemporaryDir dir;
    Session s;
    s.settings.setRememberUser(false);
    s.settings.setRememberPassword(true);
    s.settings.setGameList(Settings::GameList::Icons);
    s.settings.setAutorun(false);
    // Saves with an empty store; set.ini is written from the settings alone.
    QVERIFY(saveUserFiles(s.store, s.settings, dir.path()));
    // The four keys come in a fixed order, with select=1 for the Icons view and 0 for Tree.
    QCOMPARE(readFile(dir.filePath("set.ini")),
             QByteArray("[option]\r\nsaveuser=0\r\nsavepwd=1\r\nautorun=0\r\nselect=1\r\n"));

    s.settings.setRememberUser(true);
    s.settings.setRememberPassword(false);
    s.settings.setGameList(Settings::GameList::Tree);
    s.settings.setAutorun(true);
    QVERIFY(saveUserFiles(s.store, s.settings, dir.path()));
    QCOMPARE(readFile(dir.filePath("set.ini")),
             QByteArray("[option]\r\nsaveuser=1\r\nsavepwd=0\r\nautorun=1\r\nselect=0\r\n"));
    // Nothing but the two files is left in the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"set.ini", "user.dat"}));
}

void TestAccounts::unreadableFilesAreKept_data()
{
    QTest::addColumn<QString>("unreadable");
    QTest::newRow("user.dat") << "user.dat";
    QTest::newRow("set.ini") << "set.ini";
}

void TestAccounts::unreadableFilesAreKept()
{
    QFETCH(QString, unreadable);
    // The folder is open to all, so only the file's own mode keeps it from being read.
    QTemporaryDir dir;
    // Following the comment above, the folder's mode is opened so it cannot be what blocks the
    // read.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::Permissions(0x7777)));
    QVERIFY(writeFile(dir.filePath("user.dat"), userDat("alice", 1, {record("alice")})));
    QVERIFY(writeFile(dir.filePath("set.ini"), "; kept\r\n[option]\r\nsaveuser=1\r\nsavepwd=1\r\n"));
    const QString readable = unreadable == "set.ini" ? QStringLiteral("user.dat") : QStringLiteral("set.ini");
    const QByteArray before = readFile(dir.filePath(unreadable));
    const QByteArray other = readFile(dir.filePath(readable));
    QVERIFY(QFile::setPermissions(dir.filePath(readable), QFile::Permissions(0x6666)));
    // An empty Permissions value takes away all access to that file.
    QVERIFY(QFile::setPermissions(dir.filePath(unreadable), QFile::Permissions()));

    // The load, the kept flags and the save are judged inside the lambda and folded into one
    // result, which the test expects back as code 0.
    const int code = withoutRoot([&] {
        AccountStore store;
        Settings settings;
        loadUserFiles(store, settings, dir.path());
        store.setLastUserField("bob");
        // Only the file that could not be read is flagged kept.
        const bool kept = unreadable == "user.dat" ? store.isKept() && !settings.isKept()
                                                   : settings.isKept() && !store.isKept();
        return kept && saveUserFiles(store, settings, dir.path());
    });
    // Access is given back before the QCOMPARE, since a failed QCOMPARE returns at once and would
    // leave the file unreadable for the read below and for the folder's removal.
    QVERIFY(QFile::setPermissions(dir.filePath(unreadable), QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(code, 0);
    // The unreadable file keeps its old bytes.
    QCOMPARE(readFile(dir.filePath(unreadable)), before);
    // The other file is written as usual.
    QVERIFY(readFile(dir.filePath(readable)) != other);
}

void TestAccounts::unwritableFolderChangesNeitherFile()
{
    QTemporaryDir dir;
    Session s;
    s.login("alice", "secret");

    // A folder in the place of "user.dat" cannot be replaced.
    QVERIFY(QDir(dir.path()).mkdir("user.dat"));
    const QByteArray ini = "[option]\r\nsaveuser=0\r\n";
    QVERIFY(writeFile(dir.filePath("set.ini"), ini));
    // The save reports failure when "user.dat" cannot be written.
    QVERIFY(!saveUserFiles(s.store, s.settings, dir.path()));
    QVERIFY(QFileInfo(dir.filePath("user.dat")).isDir());
    // set.ini is unchanged too, so it is not written once "user.dat" has failed.
    QCOMPARE(readFile(dir.filePath("set.ini")), ini);

    // A folder that does not exist gets neither file.
    const QString missing = dir.filePath("no/such/folder");
    QVERIFY(!saveUserFiles(s.store, s.settings, missing));
    // The save does not create the missing folders.
    QVERIFY(!QFileInfo::exists(missing));
}

// "user.dat" holds passwords whose cipher key is in every copy of the
// client: both files are for their owner's eyes alone, whatever the umask
// and whatever mode an older copy had.
void TestAccounts::filesAreTheOwnersAlone_data()
{
    QTest::addColumn<bool>("existed");
    QTest::newRow("new files") << false;
    QTest::newRow("files readable by all before") << true;
}

void TestAccounts::filesAreTheOwnersAlone()
{
    QFETCH(bool, existed);
    QTemporaryDir dir;
    const QStringList files{dir.filePath("user.dat"), dir.filePath("set.ini")};
    // Read and write for everyone: the loose mode the save must narrow.
    const QFile::Permissions all = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
        | QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    if (existed) {
        // Files that exist before the save, with everyone's access added next.
        QVERIFY(writeFile(files[0], userDat("player", 0, {})));
        QVERIFY(writeFile(files[1], "[option]\r\nselect=0\r\n"));
        for (const QString &file : files)
            QVERIFY(QFile::setPermissions(file, all));
    }
    // A zero umask means the final mode comes only from the save code; the old mask is put back
    // before QVERIFY so a failure cannot leave umask 0 for later tests.
    const mode_t umask = ::umask(0);
    Session s;
    s.login("player", "secret");
    const bool saved = saveUserFiles(s.store, s.settings, dir.path());
    ::umask(umask);
    QVERIFY(saved);
    // Only owner read and write remain; Qt reports the current user's bits alongside the owner's,
    // and the current user owns the files.
    for (const QString &file : files)
        QCOMPARE(QFileInfo(file).permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

// Runs the slots under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestAccounts)
#include "tst_accounts.moc"
