/*
 * Tests how the catalog view turns a Catalog and a Registry of installed games into a tree and an
 * icon list. Tree and Both games appear as tree nodes, with their rooms as children. List and Both
 * games appear as list items. Each entry carries an image index chosen from its install state, and
 * games with their own icon get images appended to smallImages (16 pixels) and largeImages (32
 * pixels) after the base images. The tests check how rebuildCatalogView and refreshInstallIcons
 * place these images, how a failed load is reported through RecordingDialogs and how often, and
 * that special or oversized icon files never stall the view. init gives each test a fresh folder
 * with base images, a fresh catalog, a fresh registry and a fresh view.
 */
#include "ui/catalogview.h"

#include "tests/catalog/catalogfixture.h"
#include "tests/common/recordingdialogs.h"
#include "tests/common/imagekit.h"
#include "tests/common/testkit.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace CatalogFixture;
using TestKit::RecordingDialogs;

namespace {

constexpr QRgb Red = 0xffd02020;
constexpr QRgb Blue = 0xff2020d0;

// Returns the column-0 texts of a tree item's children, in order.
QStringList captions(const QTreeWidgetItem *parent)
{
    QStringList out;
    for (int i = 0; i < parent->childCount(); ++i)
        out << parent->child(i)->text(0);
    return out;
}

// An icon file with one 32-bit image per colour and size, as Windows
// programs ship them.
QByteArray icoFile(const QList<QPair<int, QRgb>> &images)
{
    QByteArray head;
    QByteArray body;
    // Appends value as size bytes, least significant byte first, as the icon format stores
    // numbers.
    auto le = [](QByteArray &out, quint32 value, int size) {
        for (int i = 0; i < size; ++i)
            out.append(char((value >> (8 * i)) & 0xff));
    };
    // Directory header: reserved 0, type 1 for an icon, then the image count.
    le(head, 0, 2);
    le(head, 1, 2);
    le(head, quint32(images.size()), 2);
    // Image data starts after the 6-byte header and one 16-byte entry per image; for three images
    // that is 54.
    int offset = 6 + 16 * int(images.size());
    for (const auto &[side, colour] : images) {
        QByteArray dib;
        // Each image is a 40-byte bitmap information header followed by its pixels.
        le(dib, 40, 4);
        le(dib, quint32(side), 4);
        // The height is doubled because an icon image counts its colour pixels and its AND mask
        // together.
        le(dib, quint32(side * 2), 4);
        le(dib, 1, 2);
        le(dib, 32, 2);
        // The 24 zero bytes fill the rest of the 40-byte header: no compression, and no sizes or
        // palette given.
        dib.append(QByteArray(24, '\0'));
        for (int i = 0; i < side * side; ++i)
            le(dib, colour, 4); // BGRA with alpha 255
        // An all-zero AND mask, one bit per pixel, with each row padded to 4 bytes. A 16-pixel
        // image takes 64 bytes, so its data is 40 + 1024 + 64 = 1128 bytes.
        dib.append(QByteArray(((side + 31) / 32) * 4 * side, '\0'));
        // Directory entry: width and height as one byte each, then colour count and reserved as
        // zero, 1 plane, 32 bits, data size and offset.
        head.append(char(side));
        head.append(char(side));
        le(head, 0, 2);
        le(head, 1, 2);
        le(head, 32, 2);
        le(head, quint32(dib.size()), 4);
        le(head, quint32(offset), 4);
        // Each image's data follows the previous one, so each offset is the running total.
        offset += int(dib.size());
        body += dib;
    }
    return head + body;
}

// Opens the writing end of a FIFO, again and again, once afterMs have passed:
// a reader stuck in opening or reading it comes free.
class FifoRelease
{
public:
    // m_thread is declared last, so the path and both flags are initialised before the thread
    // starts reading them.
    FifoRelease(const QString &fifo, int afterMs)
        : m_path(QFile::encodeName(fifo))
        , m_thread([this, afterMs] {
            const QDeadlineTimer due(afterMs);
            // The loop keeps trying after the deadline until destruction, so a reader that opens
            // the FIFO several times is freed each time.
            while (!m_stop) {
                if (due.hasExpired()) {
                    // A non-blocking open for writing succeeds only while some reader has the FIFO
                    // open. So m_released becomes true only if someone was waiting on it after
                    // afterMs.
                    const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) {
                        m_released = true;
                        ::close(fd);
                    }
                }
                // Polls every 20 ms, so the stop flag is noticed quickly.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        })
    {
    }
    // Stops the loop and waits for the thread, so it never outlives m_path.
    ~FifoRelease()
    {
        m_stop = true;
        m_thread.join();
    }
    bool released() const { return m_released; }

private:
    QByteArray m_path;
    std::atomic<bool> m_stop {false};
    std::atomic<bool> m_released {false};
    std::thread m_thread;
};

// Returns the texts of the list's items, in order.
QStringList listCaptions(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

} // namespace

class TestCatalogView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void kindsAndRooms();
    void imageIndexes_data();
    void imageIndexes();
    void ownIconsFillTheirImage();
    void ownIconsStartAfterBaseImagesOnEveryRebuild();
    void refreshAfterInstall();
    void missingBaseImage_data();
    void missingBaseImage();
    void unloadableOwnIcon_data();
    void unloadableOwnIcon();
    void iconFromSpecialFile_data();
    void iconFromSpecialFile();
    void refreshWithMissingIcon();
    void shippedBaseImagesLoad();
    void windowsGameIcons();

private:
    // Held by pointer so that init can replace the folder, catalog, registry and view for each
    // test.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    std::unique_ptr<Catalog> m_catalog;
    std::unique_ptr<Registry> m_registry;
    RecordingDialogs m_dialogs;
    // Declared last, so the view is destroyed before the catalog, registry and dialogs it was
    // built from.
    std::unique_ptr<CatalogView> m_view;

    QTreeWidgetItem *node(int i) const { return m_view->tree->topLevelItem(i); }
    QListWidgetItem *item(int i) const { return m_view->iconList->item(i); }
    // Writes a 20 × 20 bitmap of one colour under the test folder's icons folder and returns its
    // path.
    QString icon(const QString &name, QRgb colour = Red)
    {
        const QString path = m_folder + "icons/" + name;
        TestKit::writeSolidBmp(path, QSize(20, 20), colour);
        return path;
    }
};

void TestCatalogView::init()
{
    // The old view goes first, before the catalog and registry it was built from are replaced.
    m_view.reset();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->path() + '/';
    QVERIFY(writeBaseImages(m_folder));
    m_catalog = std::make_unique<Catalog>();
    // Each test gets its own registry file inside the fresh folder.
    m_registry = std::make_unique<Registry>(m_folder + "registry.reg");
    m_dialogs.boxes.clear();
    // The view reads its base images from m_folder, where writeBaseImages just put them.
    m_view = std::make_unique<CatalogView>(nullptr, *m_catalog, *m_registry, m_dialogs, m_folder);
}

void TestCatalogView::kindsAndRooms()
{
    Catalog &c = *m_catalog;
    addGame(c, 1, 1, "象棋", GameKind::Tree);
    addGame(c, 2, 1, "List only", GameKind::List);
    addGame(c, 3, 1, "Both", GameKind::Both);
    // Kinds 0, 4 and -1 are none of the shown kinds; such games must appear nowhere.
    addGame(c, 4, 1, "Hidden 0", GameKind(0));
    addGame(c, 5, 1, "Hidden 4", GameKind(4));
    addGame(c, 6, 1, "Hidden -1", GameKind(-1));
    // Rooms of several games interleaved, one of no game at all.
    addRoom(c, 1, "一号房");
    addRoom(c, 3, "Both A");
    addRoom(c, 2, "List room");
    addRoom(c, 4, "Hidden room");
    addRoom(c, 1, "二号房");
    // Room 99 belongs to no game, and the room of the hidden game 4 has no node either; both must
    // be dropped.
    addRoom(c, 99, "Orphan");
    addRoom(c, 3, "Both B");
    addRoom(c, 1, "三号房");

    QVERIFY(m_view->rebuildCatalogView());
    QVERIFY(m_dialogs.boxes.isEmpty());

    QTreeWidget *tree = m_view->tree;
    // Only the Tree game and the Both game become nodes, in catalog order.
    QCOMPARE(tree->topLevelItemCount(), 2);
    QCOMPARE(node(0)->text(0), QString("象棋"));
    QCOMPARE(node(1)->text(0), QString("Both"));
    // slotOf gives the catalog position: "象棋" is game 0 and "Both" is game 2.
    QCOMPARE(CatalogView::slotOf(node(0)), 0);
    QCOMPARE(CatalogView::slotOf(node(1)), 2);
    QCOMPARE(captions(node(0)), QStringList({"一号房", "二号房", "三号房"}));
    QCOMPARE(captions(node(1)), QStringList({"Both A", "Both B"}));
    // Rooms are grouped under their game in insertion order and keep their own positions in the
    // room list: 0, 4 and 7.
    const int roomSlots[] = {0, 4, 7};
    for (int i = 0; i < 3; ++i) {
        const QTreeWidgetItem *room = node(0)->child(i);
        QCOMPARE(CatalogView::slotOf(room), roomSlots[i]);
        // A room uses the room image in the plain, selected and state roles alike, and has no
        // children of its own.
        QCOMPARE(CatalogView::imageIndexOf(room), CatalogImage::TreeRoom);
        QCOMPARE(room->data(0, CatalogRole::SelectedIndex).toInt(), CatalogImage::TreeRoom);
        QCOMPARE(room->data(0, CatalogRole::StateIndex).toInt(), CatalogImage::TreeRoom);
        QCOMPARE(room->childCount(), 0);
    }
    // Game nodes are expanded after a rebuild, so their rooms show.
    QVERIFY(node(0)->isExpanded());
    QVERIFY(node(1)->isExpanded());

    // The list holds the List game and the Both game, and their slots point back to catalog
    // positions 1 and 2.
    QCOMPARE(listCaptions(m_view->iconList), QStringList({"List only", "Both"}));
    QCOMPARE(CatalogView::slotOf(item(0)), 1);
    QCOMPARE(CatalogView::slotOf(item(1)), 2);

    // A rebuild replaces everything, including what the tree showed before.
    c.resetCatalog();
    // After the reset, the only game is a Tree game with no rooms, so nothing from the first build
    // may survive.
    addGame(c, 7, 1, "Only", GameKind::Tree);
    QVERIFY(m_view->rebuildCatalogView());
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(node(0)->childCount(), 0);
    QCOMPARE(m_view->iconList->count(), 0);
}

void TestCatalogView::imageIndexes_data()
{
    QTest::addColumn<bool>("key");
    QTest::addColumn<QString>("version");   // null: no "Version" value
    QTest::addColumn<QString>("gameIcon");  // null: no value; "@" an icon file; else written as is
    QTest::addColumn<int>("catalogVersion");
    QTest::addColumn<int>("tree");
    QTest::addColumn<int>("list");

    const QString none;
    // Tree index 1 and list index 1 are the not-installed images.
    QTest::newRow("not installed") << false << none << none << 3 << 1 << 1;
    // A key without an icon gives tree 1 but list 0.
    QTest::newRow("key without values") << true << none << none << 3 << 1 << 0;
    QTest::newRow("no GameIcon") << true << "3" << none << 3 << 1 << 0;
    // The plain rebuild treats an icon path that names no file, or names a folder, like no icon,
    // and shows no dialog.
    QTest::newRow("GameIcon names no file") << true << "3" << "/nonexistent/x.bmp" << 3 << 1 << 0;
    QTest::newRow("GameIcon names a folder") << true << "3" << "/" << 3 << 1 << 0;
    QTest::newRow("outdated") << true << "2" << "@" << 3 << 2 << 2;
    // A missing icon file outweighs the version: the result is 1 and 0, not the outdated images 2
    // and 2.
    QTest::newRow("outdated without icon file") << true << "2" << "/nonexistent/x.bmp" << 3 << 1 << 0;
    QTest::newRow("current") << true << "3" << "@" << 3 << 5 << 3;
    QTest::newRow("installed newer") << true << "9" << "@" << 3 << 5 << 3;
    // A missing Version passes against catalog version 0 but is outdated against 1.
    QTest::newRow("no Version against 0") << true << none << "@" << 0 << 5 << 3;
    QTest::newRow("no Version against 1") << true << none << "@" << 1 << 2 << 2;
    // A Version that is not a number is outdated against 1, like a missing one.
    QTest::newRow("Version not a number") << true << "v2" << "@" << 1 << 2 << 2;
    // Versions are compared as signed numbers: -3 is not older than -4.
    QTest::newRow("negative versions") << true << "-3" << "@" << -4 << 5 << 3;
    // A relative path resolves to the icon that icon() wrote under the view's folder.
    QTest::newRow("relative GameIcon") << true << "3" << "icons/own.bmp" << 3 << 5 << 3;
}

void TestCatalogView::imageIndexes()
{
    QFETCH(bool, key);
    QFETCH(QString, version);
    QFETCH(QString, gameIcon);
    QFETCH(int, catalogVersion);
    QFETCH(int, tree);
    QFETCH(int, list);

    const QString own = icon("own.bmp");
    addGame(*m_catalog, 42, catalogVersion, "Game", GameKind::Both);
    // With gameIcon "@", install names the red icon just written; otherwise it passes the column
    // value on as it is.
    if (key)
        install(*m_registry, 42, version, "/games/42", gameIcon == "@" ? own : gameIcon);

    QVERIFY(m_view->rebuildCatalogView());
    QVERIFY(m_dialogs.boxes.isEmpty());
    const QTreeWidgetItem *n = node(0);
    // The same index is used for the plain, selected and state roles.
    QCOMPARE(CatalogView::imageIndexOf(n), tree);
    QCOMPARE(n->data(0, CatalogRole::SelectedIndex).toInt(), tree);
    QCOMPARE(n->data(0, CatalogRole::StateIndex).toInt(), tree);
    QCOMPARE(CatalogView::imageIndexOf(item(0)), list);
    // The icon shown is the image at that index.
    QCOMPARE(n->icon(0).pixmap(16, 16).toImage().pixel(8, 8), m_view->smallImages.image(tree).pixel(8, 8));
    // The list item's icon must be the large image at the chosen index.
    QCOMPARE(item(0)->icon().pixmap(32, 32).toImage().pixel(16, 16), m_view->largeImages.image(list).pixel(16, 16));
}

void TestCatalogView::ownIconsFillTheirImage()
{
    // 8 x 2, left red, right blue: stretched to a square, no margins.
    const QString path = m_folder + "icons/wide.bmp";
    // An 8 × 2 picture, red on the left and blue on the right, written where icon() puts icons.
    QVERIFY(writeTwoColourBmp(path, QSize(8, 2), Red, Blue));
    addGame(*m_catalog, 1, 1, "Wide", GameKind::Both);
    install(*m_registry, 1, "1", "/g", path);
    QVERIFY(m_view->rebuildCatalogView());

    // The only own icon is the first own image in each list: small 5 and large 3.
    const QImage small = m_view->smallImages.image(5);
    const QImage large = m_view->largeImages.image(3);
    QCOMPARE(small.size(), QSize(16, 16));
    QCOMPARE(large.size(), QSize(32, 32));
    for (const QImage &img : {small, large}) {
        const int w = img.width();
        QCOMPARE(img.pixel(0, 0), Red);
        // pixel(0, w - 1) is the bottom-left corner. Red corners on both left rows and blue on
        // both right rows show a stretch with no padding.
        QCOMPARE(img.pixel(0, w - 1), Red);
        QCOMPARE(img.pixel(w - 1, 0), Blue);
        QCOMPARE(img.pixel(w - 1, w - 1), Blue);
    }
    // Base images keep their places.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(m_view->smallImages.image(i).pixel(0, 0), TreeBase[i].colour);
    // The base images still hold their fixture colours at indexes 0 to 2 of the large list.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(m_view->largeImages.image(i).pixel(0, 0), ListBase[i].colour);
}

void TestCatalogView::ownIconsStartAfterBaseImagesOnEveryRebuild()
{
    addGame(*m_catalog, 1, 1, "Tree", GameKind::Tree);
    addGame(*m_catalog, 2, 1, "List", GameKind::List);
    addGame(*m_catalog, 3, 1, "Both", GameKind::Both);
    addGame(*m_catalog, 4, 1, "Hidden", GameKind(0));
    const QRgb colours[] = {0xff0000a0, 0xff00a000, 0xffa00000, 0xffa0a000};
    // Every game, including the hidden one, is installed with its own icon colour.
    for (int id = 1; id <= 4; ++id)
        install(*m_registry, id, "1", "/g", icon(QString("g%1.bmp").arg(id), colours[id - 1]));

    // Three rounds check that each rebuild starts own images after the base images again, instead
    // of adding to the last round's.
    for (int round = 0; round < 3; ++round) {
        QVERIFY(m_view->rebuildCatalogView());
        // 5 base images plus games 1 and 3 in the tree; 3 base images plus games 2 and 3 in the
        // list. The hidden game adds nothing.
        QCOMPARE(m_view->smallImages.count(), 7);
        QCOMPARE(m_view->largeImages.count(), 5);
        QCOMPARE(CatalogView::imageIndexOf(node(0)), 5);
        QCOMPARE(CatalogView::imageIndexOf(node(1)), 6);
        QCOMPARE(CatalogView::imageIndexOf(item(0)), 3);
        QCOMPARE(CatalogView::imageIndexOf(item(1)), 4);
        QCOMPARE(m_view->smallImages.image(5).pixel(1, 1), colours[0]);
        QCOMPARE(m_view->smallImages.image(6).pixel(1, 1), colours[2]);
        // The large image of List game 2 takes the first own place, 3.
        QCOMPARE(m_view->largeImages.image(3).pixel(1, 1), colours[1]);
        QCOMPARE(m_view->largeImages.image(4).pixel(1, 1), colours[2]);
        // Images a refresh appended go with the next rebuild.
        m_registry->deleteKey(installedGameKey(3));
        // With game 3 uninstalled, the rebuild has one own image fewer in each list.
        QVERIFY(m_view->rebuildCatalogView());
        install(*m_registry, 3, "1", "/g", m_folder + "icons/g3.bmp");
        // The refresh appends game 3's icon again, giving the same counts as a full rebuild.
        QVERIFY(m_view->refreshInstallIcons());
        QCOMPARE(m_view->smallImages.count(), 7);
        QCOMPARE(m_view->largeImages.count(), 5);
    }
}

void TestCatalogView::refreshAfterInstall()
{
    Catalog &c = *m_catalog;
    addGame(c, 1, 5, "Fresh", GameKind::Both);           // not installed: 1 / 1
    addGame(c, 2, 5, "No icon", GameKind::Both);         // key, no icon file: 1 / 0
    addGame(c, 3, 5, "Updated", GameKind::Both);         // outdated: 2 / 2
    addGame(c, 4, 5, "Still old", GameKind::Both);       // outdated: 2 / 2
    addGame(c, 5, 5, "Current", GameKind::Both);         // own icon
    addRoom(c, 1, "Room");
    // Game 2 has a key and a current version but no icon file.
    install(*m_registry, 2, "5", "/g", QString());
    install(*m_registry, 3, "4", "/g", icon("3.bmp"));
    install(*m_registry, 4, "4", "/g", icon("4.bmp"));
    install(*m_registry, 5, "5", "/g", icon("5.bmp"));
    QVERIFY(m_view->rebuildCatalogView());
    // Each pair is tree index, then list index; game 5 has own icons at 5 and 3.
    const int before[5][2] = {{1, 1}, {1, 0}, {2, 2}, {2, 2}, {5, 3}};
    for (int g = 0; g < 5; ++g) {
        QCOMPARE(CatalogView::imageIndexOf(node(g)), before[g][0]);
        QCOMPARE(CatalogView::imageIndexOf(item(g)), before[g][1]);
    }

    // Setup programs ran: game 1 installed at a lower version than the
    // catalog's, game 2 now has an icon, game 3 is up to date.
    install(*m_registry, 1, "2", "/g", icon("1.bmp", Blue));
    install(*m_registry, 2, "5", "/g", icon("2.bmp"));
    install(*m_registry, 3, "5", "/g", QString());
    QVERIFY(m_view->refreshInstallIcons());
    QVERIFY(m_dialogs.boxes.isEmpty());

    // Refreshed games get images appended after those of the rebuild, in game order: small 6, 7
    // and 8, large 4 and 5, so the counts become 9 and 6. Games 4 and 5, whose keys did not
    // change, keep their indexes.
    const int after[5][2] = {{6, 4}, {7, 0}, {8, 5}, {2, 2}, {5, 3}};
    for (int g = 0; g < 5; ++g) {
        QCOMPARE(CatalogView::imageIndexOf(node(g)), after[g][0]);
        QCOMPARE(CatalogView::imageIndexOf(item(g)), after[g][1]);
    }
    QCOMPARE(m_view->smallImages.image(6).pixel(3, 3), Blue);
    QCOMPARE(m_view->largeImages.image(4).pixel(3, 3), Blue);
    // The room under game 1 keeps the room image, 3.
    QCOMPARE(CatalogView::imageIndexOf(node(0)->child(0)), 3);
    QCOMPARE(m_view->smallImages.count(), 9);
    QCOMPARE(m_view->largeImages.count(), 6);

    // Nothing changed since: a second refresh adds nothing.
    QVERIFY(m_view->refreshInstallIcons());
    // The second refresh appends nothing, so both counts stay where the first refresh left them.
    QCOMPARE(m_view->smallImages.count(), 9);
    QCOMPARE(m_view->largeImages.count(), 6);
}

void TestCatalogView::missingBaseImage_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("contents"); // empty: the file is removed
    // Three rows delete a base image from the start, middle or end of the two lists; the last row
    // keeps a file that cannot be read.
    QTest::newRow("first tree image missing") << "img/gameicon/gamehall.bmp" << QByteArray();
    QTest::newRow("room image missing") << "img/gameicon/room.bmp" << QByteArray();
    QTest::newRow("last list image missing") << "img/gameicon/bnew.bmp" << QByteArray();
    QTest::newRow("list image not a bitmap") << "img/gameicon/game.bmp" << QByteArray("BM this is no bitmap");
}

void TestCatalogView::missingBaseImage()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, contents);

    addGame(*m_catalog, 1, 1, "Game", GameKind::Both);
    addRoom(*m_catalog, 1, "Room");
    QVERIFY(m_view->rebuildCatalogView());
    QCOMPARE(m_view->tree->topLevelItemCount(), 1);

    const QString path = m_folder + file;
    // The file is removed first; rows with contents then write a file that cannot be read in its
    // place.
    QFile::remove(path);
    if (!contents.isEmpty())
        QVERIFY(TestKit::writeFile(path, contents));

    // One bad base image fails the whole rebuild and leaves both views empty.
    QVERIFY(!m_view->rebuildCatalogView());
    QCOMPARE(m_view->tree->topLevelItemCount(), 0);
    QCOMPARE(m_view->iconList->count(), 0);
    QCOMPARE(m_dialogs.boxes.size(), 1);
    QCOMPARE(m_dialogs.boxes[0].caption, QString("提示信息"));
    // The message names the file by its native path.
    QVERIFY2(m_dialogs.boxes[0].text.contains(QDir::toNativeSeparators(path)), qPrintable(m_dialogs.boxes[0].text));

    // Told once, however often the catalog is rebuilt meanwhile.
    QVERIFY(!m_view->rebuildCatalogView());
    // Further failing rebuilds add no new message.
    QVERIFY(!m_view->rebuildCatalogView());
    QCOMPARE(m_dialogs.boxes.size(), 1);

    // Mended, then broken again: told again.
    QVERIFY(writeBaseImages(m_folder));
    // A successful rebuild resets the reporting, so the next failure shows a message again.
    QVERIFY(m_view->rebuildCatalogView());
    QCOMPARE(m_view->tree->topLevelItemCount(), 1);
    QFile::remove(path);
    QVERIFY(!m_view->rebuildCatalogView());
    QCOMPARE(m_dialogs.boxes.size(), 2);
}

void TestCatalogView::unloadableOwnIcon_data()
{
    QTest::addColumn<QByteArray>("contents");

    // A valid 20 × 20 bitmap, saved in memory, is the source for the cut and altered rows.
    QImage good(20, 20, QImage::Format_RGB32);
    good.fill(Red);
    QByteArray bmp;
    {
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        good.save(&buffer, "BMP");
    }
    QByteArray huge = bmp;
    // Width and height of the information header: 1000000 x 1000000.
    const char dims[8] = {'\x40', '\x42', '\x0f', '\x00', '\x40', '\x42', '\x0f', '\x00'};
    // The 8 bytes at offset 18 are replaced; the rest of the file stays valid.
    huge.replace(18, 8, QByteArray(dims, 8));

    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("text") << QByteArray("not a bitmap at all");
    // Cut versions of the valid file, stopping inside and then right after the headers.
    QTest::newRow("header only") << bmp.left(30);
    QTest::newRow("54 bytes: both headers, no pixels") << bmp.left(54);
    QTest::newRow("absurd dimensions") << huge;
}

void TestCatalogView::unloadableOwnIcon()
{
    QFETCH(QByteArray, contents);

    Catalog &c = *m_catalog;
    addGame(c, 1, 1, "Good", GameKind::Both);
    addGame(c, 2, 1, "Broken", GameKind::Both);
    addGame(c, 3, 1, "After", GameKind::Both);
    addGame(c, 4, 1, "Listed", GameKind::List);
    addRoom(c, 1, "Good room");
    addRoom(c, 2, "Broken room");
    addRoom(c, 3, "After room");
    install(*m_registry, 1, "1", "/g", icon("good.bmp"));
    const QString broken = m_folder + "icons/broken.bmp";
    // Game 2 is installed with the broken file as its icon.
    QVERIFY(TestKit::writeFile(broken, contents));
    install(*m_registry, 2, "1", "/g", broken);
    install(*m_registry, 3, "1", "/g", icon("after.bmp", Blue));
    install(*m_registry, 4, "1", "/g", icon("listed.bmp", Blue));

    // A broken own icon makes the rebuild return false with one message, but the build still goes
    // on.
    QVERIFY(!m_view->rebuildCatalogView());
    QCOMPARE(m_dialogs.boxes.size(), 1);
    QVERIFY(m_dialogs.boxes[0].text.contains(broken));

    // The broken game keeps its default images; every other one is built.
    QCOMPARE(m_view->tree->topLevelItemCount(), 3);
    // All four list items exist; the broken game is not dropped.
    QCOMPARE(m_view->iconList->count(), 4);
    // The good game's own icon is at 5, and the next own icon follows at 6 with no gap left for
    // the broken one.
    QCOMPARE(CatalogView::imageIndexOf(node(0)), 5);
    QCOMPARE(node(1)->text(0), QString("Broken"));
    // The broken game falls back to the not-installed tree image and the no-icon list image.
    QCOMPARE(CatalogView::imageIndexOf(node(1)), int(CatalogImage::TreeNotInstalled));
    QCOMPARE(CatalogView::imageIndexOf(item(1)), int(CatalogImage::ListNoIcon));
    QCOMPARE(CatalogView::imageIndexOf(node(2)), 6);
    QCOMPARE(m_view->smallImages.image(6).pixel(1, 1), Blue);
    // In the list, own icons go to games 1, 3 and 4 at 3, 4 and 5.
    QCOMPARE(CatalogView::imageIndexOf(item(2)), 4);
    QCOMPARE(CatalogView::imageIndexOf(item(3)), 5);
    QCOMPARE(m_view->largeImages.image(5).pixel(1, 1), Blue);
    // Each game still gets its room, the broken one included.
    for (int g = 0; g < 3; ++g)
        QCOMPARE(node(g)->childCount(), 1);

    // Told once, however often the catalog is rebuilt.
    QVERIFY(!m_view->rebuildCatalogView());
    QCOMPARE(m_dialogs.boxes.size(), 1);
    QCOMPARE(m_view->iconList->count(), 4);
}

// A special file or a huge one named as an icon: the view is built without
// waiting for it, and the game keeps its default images.
void TestCatalogView::iconFromSpecialFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("refresh");
    // Each kind of file is met by both the full rebuild and the refresh.
    for (const bool refresh : {false, true}) {
        const char *op = refresh ? "refresh" : "rebuild";
        QTest::addRow("FIFO, %s", op) << "fifo" << refresh;
        QTest::addRow("link to a FIFO, %s", op) << "link" << refresh;
        QTest::addRow("64 MB bitmap, %s", op) << "large" << refresh;
    }
}

void TestCatalogView::iconFromSpecialFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, refresh);

    // The FIFO is always made, so the release helper has something to open in every row.
    const QString fifo = m_folder + "icons/fifo";
    QVERIFY(QDir().mkpath(m_folder + "icons"));
    // A FIFO with no writer would block a plain open for reading.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString path = fifo;
    if (kind == "link") {
        path = m_folder + "icons/link.bmp";
        QVERIFY(QFile::link(fifo, path));
    } else if (kind == "large") {
        path = icon("large.bmp");
        // The icon becomes 64 MB long; only its size matters to the test.
        QVERIFY(QFile::resize(path, 64 << 20));
    }
    addGame(*m_catalog, 1, 1, "Special", GameKind::Both);
    addGame(*m_catalog, 2, 1, "Next", GameKind::Both);
    install(*m_registry, 2, "1", "/g", icon("next.bmp", Blue));
    // In refresh rows, the view is built before game 1 is installed, so only the refresh meets the
    // special file.
    if (refresh)
        QVERIFY(m_view->rebuildCatalogView());
    // Game 2 was installed before either call, so in both modes it keeps its own blue icon.
    install(*m_registry, 1, "1", "/g", path);

    // Whoever waits on the FIFO is let go after a while; it must not have to be.
    FifoRelease release(fifo, 3000);
    // The call's result is not checked; the test only asks that it finishes and falls back.
    if (refresh)
        m_view->refreshInstallIcons();
    else
        m_view->rebuildCatalogView();
    // released() is true only if a reader still held the FIFO once 3 seconds had passed.
    QVERIFY2(!release.released(), "the view waited for the FIFO");
    QCOMPARE(CatalogView::imageIndexOf(node(0)), int(CatalogImage::TreeNotInstalled));
    // The special game's list image stays among the base images.
    QVERIFY(CatalogView::imageIndexOf(item(0)) < CatalogImage::ListFirstOwn);
    QCOMPARE(m_view->smallImages.image(CatalogView::imageIndexOf(node(1))).pixel(1, 1), Blue);
    QCOMPARE(m_view->largeImages.image(CatalogView::imageIndexOf(item(1))).pixel(1, 1), Blue);
}

void TestCatalogView::refreshWithMissingIcon()
{
    Catalog &c = *m_catalog;
    addGame(c, 1, 1, "Missing icon", GameKind::Tree);
    addGame(c, 2, 1, "Later", GameKind::Tree);
    QVERIFY(m_view->rebuildCatalogView());

    // Unlike the rebuild, the refresh takes the icon on trust.
    const QString missing = m_folder + "icons/none.bmp";
    // The refresh is given a path with no file behind it.
    install(*m_registry, 1, "1", "/g", missing);
    install(*m_registry, 2, "1", "/g", icon("later.bmp"));
    // The refresh reports the missing icon, names it in its one message, and returns false.
    QVERIFY(!m_view->refreshInstallIcons());
    QCOMPARE(m_dialogs.boxes.size(), 1);
    QVERIFY(m_dialogs.boxes[0].text.contains(missing));
    // That game keeps its image; the next one is refreshed all the same.
    QCOMPARE(CatalogView::imageIndexOf(node(0)), 1);
    // Game 2, later in order, still gets its own image at 5.
    QCOMPARE(CatalogView::imageIndexOf(node(1)), 5);

    // Key without "GameIcon": nothing to load, nothing to report.
    install(*m_registry, 1, "1", "/g", QString());
    // Removing the value leaves the key in place with no GameIcon, whatever install wrote there.
    m_registry->deleteValue(installedGameKey(1), "GameIcon");
    // No icon value means nothing to load, so the refresh succeeds and shows no message.
    QVERIFY(m_view->refreshInstallIcons());
    QCOMPARE(CatalogView::imageIndexOf(node(0)), 1);
    QCOMPARE(CatalogView::imageIndexOf(node(1)), 5);
    QCOMPARE(m_dialogs.boxes.size(), 1);
}

void TestCatalogView::shippedBaseImagesLoad()
{
    // Runs only when TAVRIN_DATA_DIR points at a data folder holding the base images.
    const QString data = qEnvironmentVariable("TAVRIN_DATA_DIR");
    if (data.isEmpty() || !QFile::exists(data + "/img/gameicon/gamehall.bmp"))
        QSKIP("no data folder beside the programs");
    // A second view over the shipped data folder, with the same empty catalog.
    CatalogView shipped(nullptr, *m_catalog, *m_registry, m_dialogs, data + '/');
    QVERIFY(shipped.rebuildCatalogView());
    QVERIFY(m_dialogs.boxes.isEmpty());
    // With no games, only the base images load: 5 small and 3 large.
    QCOMPARE(shipped.smallImages.count(), 5);
    QCOMPARE(shipped.largeImages.count(), 3);
}


// A Windows setup recorded the game in the Wine prefix, with an icon file
// of several sizes: each view takes the image of its own size.
void TestCatalogView::windowsGameIcons()
{
    // The folder is laid out as a Wine prefix: drive_c, and dosdevices/c: linking to it.
    const QString prefix = m_folder + "wine";
    QVERIFY(QDir().mkpath(prefix + "/drive_c/Games/Demo"));
    QVERIFY(QDir().mkpath(prefix + "/dosdevices"));
    QVERIFY(QFile::link("../drive_c", prefix + "/dosdevices/c:"));
    // The icon holds 32-pixel blue, 16-pixel red and 48-pixel blue images, in that order.
    QVERIFY(TestKit::writeFile(prefix + "/drive_c/Games/Demo/game.ico", icoFile({{32, Blue}, {16, Red}, {48, Blue}})));
    // The view reads installed games through the Wine prefix instead of the plain registry file.
    m_view = std::make_unique<CatalogView>(nullptr, *m_catalog, InstalledGames(*m_registry, WinePrefix(prefix)),
                                           m_dialogs, m_folder);
    addGame(*m_catalog, 8, 2, "Windows", GameKind::Both);
    QVERIFY(m_view->rebuildCatalogView());
    // Before user.reg exists, the game counts as not installed.
    QCOMPARE(CatalogView::imageIndexOf(node(0)), int(CatalogImage::TreeNotInstalled));
    QCOMPARE(CatalogView::imageIndexOf(item(0)), int(CatalogImage::ListNotInstalled));

    // The recorded icon path differs in case from the file on disk, and its Version matches the
    // catalog's version, 2.
    QVERIFY(TestKit::writeFile(prefix + "/user.reg",
                               "WINE REGISTRY Version 2\n\n[Software\\\\Tavrn\\\\InstalledGame\\\\8] 1797089210\n"
                               "\"GameIcon\"=\"c:\\\\games\\\\demo\\\\GAME.ICO\"\n"
                               "\"GamePath\"=\"C:\\\\Games\\\\Demo\\\\game.exe\"\n\"Version\"=\"2\"\n"));
    QVERIFY(m_view->refreshInstallIcons());
    QVERIFY(m_dialogs.boxes.isEmpty());
    // After the refresh, the game's own icons take the first own places.
    QCOMPARE(CatalogView::imageIndexOf(node(0)), int(CatalogImage::TreeFirstOwn));
    QCOMPARE(CatalogView::imageIndexOf(item(0)), int(CatalogImage::ListFirstOwn));
    // The small image comes from the 16-pixel image, the only red one in the file.
    QCOMPARE(m_view->smallImages.image(CatalogImage::TreeFirstOwn).pixel(8, 8), Red);
    QCOMPARE(m_view->largeImages.image(CatalogImage::ListFirstOwn).pixel(16, 16), Blue);

    // A full rebuild picks the same images from the same file again.
    QVERIFY(m_view->rebuildCatalogView());
    QCOMPARE(m_view->smallImages.image(CatalogView::imageIndexOf(node(0))).pixel(8, 8), Red);
    QCOMPARE(m_view->largeImages.image(CatalogView::imageIndexOf(item(0))).pixel(16, 16), Blue);
}

QTEST_MAIN(TestCatalogView)
#include "tst_catalogview.moc"
