// Time of one rebuildCatalogView with a full catalog: 100 games and 500
// rooms, every game installed and current with an icon file of its own, so
// each rebuild reads the registry and loads and scales every icon. The
// reference, measured in the same rounds, is the work no rebuild can avoid:
// one batch of registry reads, each game's icon file read and decoded once
// and drawn at the two sizes of the views, and the views' eight own images. The rounds interleave a rebuild of a
// hidden view, of a shown one and the reference, so that the machine's load
// falls on all three alike; the ratios are medians of the rounds' ratios.
//   bench_catalogview [rounds]
#include "catalog/catalog.h"
#include "catalog/installed.h"
#include "files/gbk.h"
#include "files/registry.h"
#include "ui/catalogview.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QFile>
#include <QListWidget>
#include <QPainter>
#include <QTreeWidget>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class SilentDialogs : public Dialogs
{
public:
    void message(const QString &, const QString &text, BoxIcon) override
    {
        std::fprintf(stderr, "unexpected message: %s\n", qPrintable(text));
    }
    bool askYesNo(const QString &, const QString &) override { return false; }
};

void writeBmp(const QString &path, QSize size, QRgb colour)
{
    QDir().mkpath(QFileInfo(path).path());
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    image.save(path, "BMP");
}

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// What the views are drawn from, without the views: the same images at the
// same sizes, by Qt's own reader and painter.
QImage drawnAt(const QImage &source, QSize size)
{
    QImage out(size, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), size), source);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 21;

    QTemporaryDir dir;
    const QString folder = dir.path() + '/';
    const char *tree[] = {"gamehall", "nosetup", "new", "room", "web"};
    const char *list[] = {"game", "gamenosetup", "bnew"};
    for (const char *name : tree)
        writeBmp(folder + "img/gameicon/" + name + ".bmp", QSize(16, 16), 0xff336699);
    for (const char *name : list)
        writeBmp(folder + "img/gameicon/" + name + ".bmp", QSize(32, 32), 0xff996633);

    auto catalog = std::make_unique<Catalog>();
    Registry registry(folder + "registry.reg");
    for (int g = 0; g < MaxGames; ++g) {
        GameEntry game;
        std::memset(&game, 0, sizeof game);
        game.id = 1000 + g;
        game.version = 3;
        Gbk::setField(game.name, sizeof game.name, *Gbk::encode(QString("游戏 %1").arg(g)));
        game.kind = GameKind::Both;
        catalog->appendGame(game);
        // Icons of a typical size, scaled down for both lists.
        const QString icon = folder + QString("games/%1/icon.bmp").arg(g);
        writeBmp(icon, QSize(48, 48), qRgb(g * 2, 255 - g * 2, 128));
        const QString key = installedGameKey(game.id);
        registry.writeString(key, "Version", "3");
        registry.writeString(key, "GamePath", folder + QString("games/%1/game").arg(g));
        registry.writeString(key, "GameIcon", icon);
    }
    // Five rooms per game, interleaved the way a server lists them.
    for (int r = 0; r < MaxRooms; ++r) {
        RoomEntry room;
        std::memset(&room, 0, sizeof room);
        room.gameId = 1000 + r % MaxGames;
        room.launchNumber = r;
        Gbk::setField(room.name, sizeof room.name, *Gbk::encode(QString("房间 %1").arg(r)));
        catalog->appendRoom(room);
    }

    SilentDialogs dialogs;
    CatalogView hiddenView(nullptr, *catalog, registry, dialogs, folder);
    CatalogView shownView(nullptr, *catalog, registry, dialogs, folder);
    for (CatalogView *view : {&hiddenView, &shownView}) {
        view->tree->resize(200, 411);
        view->iconList->resize(200, 385);
    }
    shownView.tree->show();
    shownView.iconList->show();
    app.processEvents();

    QTextStream out(stdout);
    out << "rebuildCatalogView: " << catalog->gameCount << " games (tree and list), " << catalog->roomCount
        << " rooms, " << catalog->gameCount << " own icons, registry file "
        << QFileInfo(registry.filePath()).size() << " bytes, " << runs << " rounds\n";
    out.flush();

    std::vector<QString> icons;
    for (int g = 0; g < catalog->gameCount; ++g)
        icons.push_back(folder + QString("games/%1/icon.bmp").arg(g));
    const InstalledGames installed(registry);
    auto reference = [&] {
        const InstalledGames::ReadBatch batch(installed);
        // The views' own images, one size each.
        for (const char *name : tree) {
            QFile file(folder + "img/gameicon/" + name + ".bmp");
            if (file.open(QIODevice::ReadOnly))
                drawnAt(QImage::fromData(file.readAll()), QSize(16, 16));
        }
        for (const char *name : list) {
            QFile file(folder + "img/gameicon/" + name + ".bmp");
            if (file.open(QIODevice::ReadOnly))
                drawnAt(QImage::fromData(file.readAll()), QSize(32, 32));
        }
        int drawn = 0;
        for (int g = 0; g < catalog->gameCount; ++g) {
            const InstalledIcon icon = installed.readIcon(catalog->games[g].id);
            QFile file(icon.gameIcon);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QImage source = QImage::fromData(file.readAll());
            const QImage small = drawnAt(source, QSize(16, 16));
            const QImage large = drawnAt(source, QSize(32, 32));
            drawn += !small.isNull() && !large.isNull();
        }
        return drawn;
    };

    std::vector<double> hidden, shown, referenceMs, hiddenRatio, shownRatio;
    for (int i = 0; i < runs + 2; ++i) {
        double h = 0, sh = 0, r = 0;
        // The three take turns going first.
        for (int step = 0; step < 3; ++step) {
            QElapsedTimer timer;
            timer.start();
            switch ((i + step) % 3) {
            case 0:
                if (!hiddenView.rebuildCatalogView())
                    std::fprintf(stderr, "rebuild failed\n");
                h = msSince(timer);
                break;
            case 1:
                if (!shownView.rebuildCatalogView())
                    std::fprintf(stderr, "rebuild failed\n");
                sh = msSince(timer);
                break;
            default:
                if (reference() != catalog->gameCount)
                    std::fprintf(stderr, "reference lost an icon\n");
                r = msSince(timer);
            }
        }
        // Shown views paint between rebuilds, as in the window.
        app.processEvents();
        if (i < 2)
            continue; // warms the file cache and the image plugins
        hidden.push_back(h);
        shown.push_back(sh);
        referenceMs.push_back(r);
        hiddenRatio.push_back(h / r);
        shownRatio.push_back(sh / r);
    }
    out << QString("  views hidden:  median %1 ms (min %2, max %3)\n")
               .arg(median(hidden), 0, 'f', 2)
               .arg(*std::min_element(hidden.begin(), hidden.end()), 0, 'f', 2)
               .arg(*std::max_element(hidden.begin(), hidden.end()), 0, 'f', 2);
    out << QString("  views shown:   median %1 ms (min %2, max %3)\n")
               .arg(median(shown), 0, 'f', 2)
               .arg(*std::min_element(shown.begin(), shown.end()), 0, 'f', 2)
               .arg(*std::max_element(shown.begin(), shown.end()), 0, 'f', 2);
    out << QString("  reference:     median %1 ms (one batch of registry reads, 100 icons read and decoded once, "
                   "drawn at 16 and 32, and the 8 base images)\n")
               .arg(median(referenceMs), 0, 'f', 2);
    out << QString("  ratio %1 views hidden, %2 views shown (rebuild / reference, medians of the rounds' ratios)\n")
               .arg(median(hiddenRatio), 0, 'f', 3)
               .arg(median(shownRatio), 0, 'f', 3);
    out << QString("  ratio %1 views hidden, %2 views shown (of the fastest rounds: least disturbed by the machine's load)\n")
               .arg(*std::min_element(hidden.begin(), hidden.end()) / *std::min_element(referenceMs.begin(), referenceMs.end()), 0, 'f', 3)
               .arg(*std::min_element(shown.begin(), shown.end()) / *std::min_element(referenceMs.begin(), referenceMs.end()), 0, 'f', 3);
    out << "  tree nodes: " << shownView.tree->topLevelItemCount() << ", list items: " << shownView.iconList->count()
        << ", images: " << shownView.smallImages.count() << " + " << shownView.largeImages.count() << "\n";
    return 0;
}
