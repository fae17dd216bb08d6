#include "ui/catalogview.h"

#include "catalog/catalog.h"
#include "catalog/installed.h"
#include "files/folderpath.h"
#include "files/gbk.h"
#include "files/registry.h"
#include "ui/dialogs.h"

#include <QAbstractItemView>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The base images in the order that fixes their indexes.
const char *const kTreeBase[] = {
    "img/gameicon/gamehall.bmp",
    "img/gameicon/nosetup.bmp",
    "img/gameicon/new.bmp",
    "img/gameicon/room.bmp",
    "img/gameicon/web.bmp",
};
const char *const kListBase[] = {
    "img/gameicon/game.bmp",
    "img/gameicon/gamenosetup.bmp",
    "img/gameicon/bnew.bmp",
};

bool inTree(GameKind kind)
{
    return kind == GameKind::Tree || kind == GameKind::Both;
}

bool inList(GameKind kind)
{
    return kind == GameKind::List || kind == GameKind::Both;
}

// Icons and base images are small; a larger file is none of them.
constexpr qint64 MaxImageFileBytes = 4 << 20;
// What one decoded image may take (a 2048 x 2048 picture at 32 bits is 16 MB).
constexpr int MaxImageMegabytes = 32;

// The bytes of a regular file of at most MaxImageFileBytes. Opened without
// waiting and checked on the open file, so that a FIFO or a device named as
// an icon cannot hold the window. present, when given, tells whether there
// is a regular file at path at all (whether or not it could be read).
std::optional<QByteArray> readImageFile(const QString &path, bool *present = nullptr)
{
    if (present)
        *present = false;
    if (path.isEmpty())
        return std::nullopt;
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // One that is there but may not be opened is there all the same.
        if (present)
            *present = ::stat(name.constData(), &info) == 0 && S_ISREG(info.st_mode);
        return std::nullopt;
    }
    std::optional<QByteArray> bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (present)
            *present = true;
        if (info.st_size <= MaxImageFileBytes) {
            QByteArray read(qsizetype(info.st_size), Qt::Uninitialized);
            qsizetype have = 0;
            while (have < read.size()) {
                const ssize_t n = ::read(fd, read.data() + have, std::size_t(read.size() - have));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                have += n;
            }
            if (have == read.size())
                bytes = std::move(read);
        }
    }
    ::close(fd);
    return bytes;
}

// As QFileInfo::isFile, for a hundred icons in a row without its path work.
bool isRegularFile(const QString &path)
{
    struct stat info;
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// The images of the file, decoded once for every size they are shown at
// (several for an ICO); none when it cannot be read as an image. present as
// for readImageFile.
QList<QImage> readImages(const QString &path, bool *present = nullptr)
{
    QList<QImage> images;
    const std::optional<QByteArray> bytes = readImageFile(path, present);
    if (!bytes)
        return images;
    QBuffer buffer;
    buffer.setData(*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(MaxImageMegabytes);
    // A ".bmp" that holds another format still loads; a broken one does not.
    reader.setDecideFormatFromContent(true);
    const int count = std::max(1, reader.imageCount());
    for (int i = 0; i < count && i < 64; ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        QImage image = reader.read();
        if (!image.isNull() && image.width() > 0 && image.height() > 0)
            images.append(std::move(image));
    }
    return images;
}

// Of the images, the one for a view of size want: the smallest that is at
// least that size, else the largest.
QImage bestImage(const QList<QImage> &images, QSize want)
{
    const QImage *best = nullptr;
    for (const QImage &image : images) {
        const bool fits = image.width() >= want.width() && image.height() >= want.height();
        const bool bestFits = best && best->width() >= want.width() && best->height() >= want.height();
        if (!best || (fits && (!bestFits || image.width() < best->width()))
            || (!fits && !bestFits && image.width() > best->width()))
            best = &image;
    }
    return best ? *best : QImage();
}

QImage stretched(const QImage &source, QSize size)
{
    // A new opaque bitmap: image lists hold no masks.
    QImage out(size, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), size), source);
    painter.end();
    return out;
}

int intData(const QVariant &v, int fallback)
{
    bool ok = false;
    const int value = v.toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

QImage loadStretchedBitmap(const QString &path, QSize size)
{
    const QImage source = bestImage(readImages(path), size);
    if (source.isNull())
        return QImage();
    return stretched(source, size);
}

// ImageList

ImageList::ImageList(QSize size)
    : m_size(size)
{
}

void ImageList::clear()
{
    m_images.clear();
    m_icons.clear();
}

int ImageList::add(const QImage &image)
{
    m_images.append(image);
    m_icons.append(QIcon(QPixmap::fromImage(image)));
    return int(m_images.size()) - 1;
}

QImage ImageList::image(int index) const
{
    return index >= 0 && index < m_images.size() ? m_images[index] : QImage();
}

QIcon ImageList::icon(int index) const
{
    return index >= 0 && index < m_icons.size() ? m_icons[index] : QIcon();
}

// CatalogView

CatalogView::CatalogView(QWidget *parent, const Catalog &catalog, InstalledGames installed, Dialogs &dialogs,
                         QString programFolder)
    : m_catalog(catalog)
    , m_installed(std::move(installed))
    , m_dialogs(dialogs)
    , m_programFolder(withTrailingSlash(programFolder))
{

    tree = new QTreeWidget(parent);
    tree->setObjectName(QStringLiteral("tree"));
    tree->setColumnCount(1);
    tree->setHeaderHidden(true);
    tree->setFrameShape(QFrame::NoFrame);
    tree->setIndentation(19);
    // Every row is one line beside a 16-pixel icon: the tree need not ask
    // each of its hundreds of rows for its height when it lays them out.
    tree->setUniformRowHeights(true);
    tree->setIconSize(smallImages.size());
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);

    iconList = new QListWidget(parent);
    iconList->setObjectName(QStringLiteral("iconList"));
    iconList->setViewMode(QListView::IconMode);
    iconList->setIconSize(largeImages.size());
    iconList->setFrameShape(QFrame::NoFrame);
    iconList->setMovement(QListView::Static);
    iconList->setResizeMode(QListView::Adjust);
    iconList->setWordWrap(true);
    // Three games to a row of the 200-pixel column, names of four characters on one line.
    iconList->setGridSize(QSize(60, 66));
    iconList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    iconList->setSelectionMode(QAbstractItemView::SingleSelection);

    if (!parent) {
        m_ownedTree = tree;
        m_ownedList = iconList;
    }
}

CatalogView::~CatalogView()
{
    delete m_ownedTree.data();
    delete m_ownedList.data();
}

std::optional<CatalogView::RoomSlots> CatalogView::selectedRoom() const
{
    const QTreeWidgetItem *node = tree->selectedItems().value(0);
    if (!node || !node->parent())
        return std::nullopt;
    return RoomSlots{slotOf(node), slotOf(node->parent())};
}

std::optional<int> CatalogView::selectedGame() const
{
    const QListWidgetItem *item = iconList->selectedItems().value(0);
    if (!item)
        return std::nullopt;
    return slotOf(item);
}

int CatalogView::slotOf(const QTreeWidgetItem *node)
{
    return node ? intData(node->data(0, CatalogRole::Slot), -1) : -1;
}

int CatalogView::slotOf(const QListWidgetItem *item)
{
    return item ? intData(item->data(CatalogRole::Slot), -1) : -1;
}

int CatalogView::imageIndexOf(const QTreeWidgetItem *node)
{
    return node ? intData(node->data(0, CatalogRole::ImageIndex), -1) : -1;
}

int CatalogView::imageIndexOf(const QListWidgetItem *item)
{
    return item ? intData(item->data(CatalogRole::ImageIndex), -1) : -1;
}

void CatalogView::setNodeImage(QTreeWidgetItem *node, int index)
{
    node->setData(0, CatalogRole::ImageIndex, index);
    node->setData(0, CatalogRole::SelectedIndex, index);
    node->setData(0, CatalogRole::StateIndex, index);
    node->setIcon(0, smallImages.icon(index));
}

void CatalogView::setItemImage(QListWidgetItem *item, int index)
{
    item->setData(CatalogRole::ImageIndex, index);
    item->setIcon(largeImages.icon(index));
}

QString CatalogView::iconPath(const QString &gameIcon) const
{
    // Setup programs write absolute paths; a relative one is read from the
    // folder games run in.
    if (gameIcon.isEmpty() || QDir::isAbsolutePath(gameIcon))
        return gameIcon;
    return m_programFolder + gameIcon;
}

bool CatalogView::appendBaseImages(QString &failedFile)
{
    for (const char *name : kTreeBase) {
        const QString path = m_programFolder + QLatin1String(name);
        const QImage image = loadStretchedBitmap(path, smallImages.size());
        if (image.isNull()) {
            failedFile = path;
            return false;
        }
        smallImages.add(image);
    }
    for (const char *name : kListBase) {
        const QString path = m_programFolder + QLatin1String(name);
        const QImage image = loadStretchedBitmap(path, largeImages.size());
        if (image.isNull()) {
            failedFile = path;
            return false;
        }
        largeImages.add(image);
    }
    return true;
}

void CatalogView::report(const QString &file)
{
    // The same file failing again (the start-up builds twice, the server may
    // resend the catalog) is not worth another box.
    if (file == m_lastReported)
        return;
    m_lastReported = file;
    m_dialogs.message(QStringLiteral("提示信息"),
                      QStringLiteral("无法载入图像文件“%1”：文件不存在或不是有效的位图。")
                          .arg(QDir::toNativeSeparators(file)),
                      BoxIcon::Error);
}

void CatalogView::noteSuccess()
{
    m_lastReported.clear();
}

bool CatalogView::buildViews(QString &failed)
{
    // One reading of the registry for all games.
    const InstalledGames::ReadBatch batch(m_installed);
    tree->clear();
    smallImages.clear();
    iconList->clear();
    largeImages.clear();

    if (!appendBaseImages(failed))
        return false;

    const int games = std::clamp<int32_t>(m_catalog.gameCount, 0, MaxGames);
    const int rooms = std::clamp<int32_t>(m_catalog.roomCount, 0, MaxRooms);
    // Items are made whole before they go into the views, so that the views
    // hear of each once rather than of every value set on it.
    QList<QTreeWidgetItem *> nodes;
    for (int g = 0; g < games; ++g) {
        const GameEntry &game = m_catalog.games[g];
        const QString name = Gbk::fieldText(game.name, sizeof game.name);

        QTreeWidgetItem *node = nullptr;
        std::unique_ptr<QListWidgetItem> item;
        if (inTree(game.kind)) {
            node = new QTreeWidgetItem(QStringList{name});
            nodes.append(node);
            node->setData(0, CatalogRole::Slot, g);
            setNodeImage(node, CatalogImage::TreeNotInstalled);
        }
        if (inList(game.kind)) {
            item = std::make_unique<QListWidgetItem>(name);
            item->setData(CatalogRole::Slot, g);
            setItemImage(item.get(), CatalogImage::ListNoIcon);
        }

        const InstalledIcon installed = m_installed.readIcon(game.id);
        if (!installed.keyOpened) {
            if (item)
                setItemImage(item.get(), CatalogImage::ListNotInstalled);
        } else {
            // A game whose icon file is not there keeps its default images.
            const QString icon = iconPath(installed.gameIcon);
            if (game.version > installed.installedVersion) {
                if (isRegularFile(icon)) {
                    if (node)
                        setNodeImage(node, CatalogImage::TreeNewVersion);
                    if (item)
                        setItemImage(item.get(), CatalogImage::ListNewVersion);
                }
            } else if (node || item) {
                // One reading and decoding of the file for both views.
                bool present = false;
                const QList<QImage> images = readImages(icon, &present);
                if (present) {
                    auto sized = [&images](QSize size) {
                        const QImage source = bestImage(images, size);
                        return source.isNull() ? QImage() : stretched(source, size);
                    };
                    const QImage small = node ? sized(smallImages.size()) : QImage();
                    const QImage large = item ? sized(largeImages.size()) : QImage();
                    // A bad icon leaves the game its default images; the
                    // rest of the catalog is built all the same.
                    if (((node && small.isNull()) || (item && large.isNull())) && failed.isEmpty())
                        failed = icon;
                    if (node && !small.isNull())
                        setNodeImage(node, smallImages.add(small));
                    if (item && !large.isNull())
                        setItemImage(item.get(), largeImages.add(large));
                }
            }
        }

        if (node) {
            for (int r = 0; r < rooms; ++r) {
                const RoomEntry &room = m_catalog.rooms[r];
                if (room.gameId != game.id)
                    continue;
                auto *child = new QTreeWidgetItem(node, QStringList{Gbk::fieldText(room.name, sizeof room.name)});
                child->setData(0, CatalogRole::Slot, r);
                setNodeImage(child, CatalogImage::TreeRoom);
            }
        }
        if (item)
            iconList->addItem(item.release());
    }
    tree->addTopLevelItems(nodes);

    tree->expandAll();
    return failed.isEmpty();
}

bool CatalogView::rebuildCatalogView()
{
    QString failed;
    // Told after the build, so that a box's event loop never meets a half-built view.
    if (!buildViews(failed)) {
        report(failed);
        return false;
    }
    noteSuccess();
    return true;
}

bool CatalogView::refreshedIcon(int slot, int shownIndex, int notInstalled, int newVersion, QSize size,
                                QImage &icon, QString &failed)
{
    if (slot < 0 || slot >= MaxGames || (shownIndex != notInstalled && shownIndex != newVersion))
        return false;
    const GameEntry &game = m_catalog.games[slot];
    const InstalledIcon installed = m_installed.readIcon(game.id);
    if (!installed.keyOpened)
        return false;
    // A game shown as not installed takes its icon whatever its version.
    if (shownIndex == newVersion && game.version > installed.installedVersion)
        return false;
    // No "GameIcon" at all: nothing to load, the icon stays.
    if (installed.gameIcon.isEmpty())
        return false;
    const QString path = iconPath(installed.gameIcon);
    icon = loadStretchedBitmap(path, size);
    if (icon.isNull()) {
        failed = path;
        return false;
    }
    return true;
}

bool CatalogView::refreshInstallIcons()
{
    QString failed;
    if (!refreshViews(failed)) {
        report(failed);
        return false;
    }
    noteSuccess();
    return true;
}

bool CatalogView::refreshViews(QString &failed)
{
    const InstalledGames::ReadBatch batch(m_installed);
    // A game whose icon cannot be loaded keeps the image it has; the others
    // are refreshed all the same. failed names the first such icon.
    QImage icon;
    QString failedHere;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *node = tree->topLevelItem(i);
        failedHere.clear();
        if (refreshedIcon(slotOf(node), imageIndexOf(node), CatalogImage::TreeNotInstalled,
                          CatalogImage::TreeNewVersion, smallImages.size(), icon, failedHere))
            setNodeImage(node, smallImages.add(icon));
        if (failed.isEmpty())
            failed = failedHere;
    }
    for (int i = 0; i < iconList->count(); ++i) {
        QListWidgetItem *item = iconList->item(i);
        failedHere.clear();
        if (refreshedIcon(slotOf(item), imageIndexOf(item), CatalogImage::ListNotInstalled,
                          CatalogImage::ListNewVersion, largeImages.size(), icon, failedHere))
            setItemImage(item, largeImages.add(icon));
        if (failed.isEmpty())
            failed = failedHere;
    }
    return failed.isEmpty();
}
