#pragma once

#include "catalog/installed.h"

#include <QIcon>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

class Catalog;
class Dialogs;
class QListWidget;
class QListWidgetItem;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// An ordered list of images of one size, addressed by index, as the views'
// image indexes refer to them.
class ImageList
{
public:
    explicit ImageList(QSize size);

    QSize size() const { return m_size; }
    int count() const { return int(m_images.size()); }
    void clear();
    // Appends image as it is (the caller brings it to size()); returns its index.
    int add(const QImage &image);
    // Empty image / null icon for an index outside the list.
    QImage image(int index) const;
    QIcon icon(int index) const;

private:
    QSize m_size;
    QList<QImage> m_images;
    QList<QIcon> m_icons;
};

// Indexes the views use; own icons follow the base images.
namespace CatalogImage {
// smallImages, 16 x 16
constexpr int TreeHall = 0;       // only holds its place
constexpr int TreeNotInstalled = 1;
constexpr int TreeNewVersion = 2;
constexpr int TreeRoom = 3;
constexpr int TreeWeb = 4;        // only holds its place
constexpr int TreeFirstOwn = 5;
// largeImages, 32 x 32
constexpr int ListNoIcon = 0;
constexpr int ListNotInstalled = 1;
constexpr int ListNewVersion = 2;
constexpr int ListFirstOwn = 3;
} // namespace CatalogImage

// What tree nodes and list items carry. Slots index the Catalog's arrays and
// stay meaningful only until the catalog is replaced and the views rebuilt.
namespace CatalogRole {
constexpr int Slot = 0x0100 + 1;          // int: GameEntry slot (game node, list item) or RoomEntry slot (room node)
constexpr int ImageIndex = 0x0100 + 2;    // int: index into smallImages / largeImages
constexpr int SelectedIndex = 0x0100 + 3; // int: tree only
constexpr int StateIndex = 0x0100 + 4;    // int: tree only; no state images, so never drawn
} // namespace CatalogRole

// The catalog tree (tree) and the game icon list (iconList) with their
// image lists. The main window owns one of these, places and shows the two
// widgets, and calls RebuildCatalogView when the catalog changes and
// RefreshInstallIcons after a setup program has ended.
class CatalogView
{
public:
    // The widgets are created as children of parent (deleted with it, or with
    // this object when parent is null). The references must outlive this
    // object. programFolder ends with "/"; base images are read below it.
    CatalogView(QWidget *parent, const Catalog &catalog, InstalledGames installed, Dialogs &dialogs,
                QString programFolder);
    ~CatalogView();
    CatalogView(const CatalogView &) = delete;
    CatalogView &operator=(const CatalogView &) = delete;

    QTreeWidget *tree = nullptr; // top level: games; children: their rooms
    QListWidget *iconList = nullptr; // large icons: games
    ImageList smallImages {QSize(16, 16)};
    ImageList largeImages {QSize(32, 32)};

    // Empties both views and image lists and builds them from the catalog and
    // the installed-games registry. False when a base image or an own icon
    // could not be loaded: the user has been told (once for repeated
    // failures on the same file). Without a base image the views stay empty;
    // a game whose own icon cannot be loaded keeps its default images and
    // the rest are built.
    bool rebuildCatalogView();
    // Gives games shown as not installed or outdated their own icon when the
    // registry now says so. False, after telling the user, when an icon could
    // not be loaded; that game keeps its image and the others are refreshed.
    bool refreshInstallIcons();

    // The room node selected in the tree, with its game's slot; nothing when
    // no node or a game node is selected.
    struct RoomSlots
    {
        int room;
        int game;
    };
    std::optional<RoomSlots> selectedRoom() const;
    // The game selected in the icon list.
    std::optional<int> selectedGame() const;

    // Readers for launch and tests.
    static int slotOf(const QTreeWidgetItem *node);
    static int slotOf(const QListWidgetItem *item);
    static int imageIndexOf(const QTreeWidgetItem *node);
    static int imageIndexOf(const QListWidgetItem *item);

    const QString &programFolder() const { return m_programFolder; }

private:
    // The work of the two operations; false with the file that failed.
    bool buildViews(QString &failed);
    bool refreshViews(QString &failed);
    bool appendBaseImages(QString &failedFile);
    QString iconPath(const QString &gameIcon) const;
    // The own icon for a refreshed element, when it now has one; failed
    // names the file when it could not be loaded.
    bool refreshedIcon(int slot, int shownIndex, int notInstalled, int newVersion, QSize size, QImage &icon,
                       QString &failed);
    void setNodeImage(QTreeWidgetItem *node, int index);
    void setItemImage(QListWidgetItem *item, int index);
    void report(const QString &file);
    void noteSuccess();

    const Catalog &m_catalog;
    InstalledGames m_installed;
    Dialogs &m_dialogs;
    QString m_programFolder;
    QPointer<QTreeWidget> m_ownedTree;
    QPointer<QListWidget> m_ownedList;
    QString m_lastReported; // the file of the last failure the user was told about
};

// The bitmap at path drawn to fill size exactly (aspect not kept) on an
// opaque white image; a null image when the file cannot be read as an image.
// Only regular files of a few megabytes are read.
QImage loadStretchedBitmap(const QString &path, QSize size);
