// Time of one RebuildCatalogView with a full catalog: 100 games and 500
// rooms, every game installed and current with an icon file of its own, so
// each rebuild reads the registry and loads and scales every icon. The
// reference, measured in the same run, is that work alone (one batch of
// registry reads and the 200 icon loads): the ratio is what the views add.
#include "catalog/catalog.h"
#include "ui/catalogview.h"
#include "catalog/installed.h"
#include "platform/dialogs.h"
#include "platform/gbk.h"
#include "platform/registry.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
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

struct Result
{
    double medianMs;
    double minMs;
    double maxMs;
};

Result measure(CatalogView &view, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!view.rebuildCatalogView())
            std::fprintf(stderr, "rebuild failed\n");
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front(), times.back()};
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
    CatalogView view(nullptr, *catalog, registry, dialogs, folder);
    view.tree->resize(200, 411);
    view.iconList->resize(200, 385);

    QTextStream out(stdout);
    out << "RebuildCatalogView: " << catalog->gameCount << " games (tree and list), " << catalog->roomCount
        << " rooms, " << catalog->gameCount << " own icons, registry file "
        << QFileInfo(registry.filePath()).size() << " bytes, " << runs << " runs\n";
    measure(view, 2); // warm the file cache
    Result hidden = measure(view, runs);
    out << QString("  views hidden:  median %1 ms  (min %2, max %3)\n")
               .arg(hidden.medianMs, 0, 'f', 2).arg(hidden.minMs, 0, 'f', 2).arg(hidden.maxMs, 0, 'f', 2);
    view.tree->show();
    view.iconList->show();
    app.processEvents();
    Result shown = measure(view, runs);
    out << QString("  views shown:   median %1 ms  (min %2, max %3)\n")
               .arg(shown.medianMs, 0, 'f', 2).arg(shown.minMs, 0, 'f', 2).arg(shown.maxMs, 0, 'f', 2);
    // Where the time goes: the registry reads and the icon loads alone.
    {
        std::vector<double> reg, batched, icons;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer timer;
            timer.start();
            for (int g = 0; g < catalog->gameCount; ++g)
                readInstalledIcon(registry, catalog->games[g].id);
            reg.push_back(double(timer.nsecsElapsed()) / 1e6);
            timer.restart();
            {
                const Registry::ReadBatch batch(registry);
                for (int g = 0; g < catalog->gameCount; ++g)
                    readInstalledIcon(registry, catalog->games[g].id);
            }
            batched.push_back(double(timer.nsecsElapsed()) / 1e6);
            timer.restart();
            for (int g = 0; g < catalog->gameCount; ++g) {
                const QImage a = loadStretchedBitmap(folder + QString("games/%1/icon.bmp").arg(g), QSize(16, 16));
                const QImage b = loadStretchedBitmap(folder + QString("games/%1/icon.bmp").arg(g), QSize(32, 32));
            }
            icons.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        for (auto *v : {&reg, &batched, &icons})
            std::sort(v->begin(), v->end());
        out << QString("  parts (medians): 100 games' registry reads %1 ms in one batch, %2 ms reading the file per "
                       "value; loading and scaling 200 icons %3 ms\n")
                   .arg(batched[batched.size() / 2], 0, 'f', 2)
                   .arg(reg[reg.size() / 2], 0, 'f', 2)
                   .arg(icons[icons.size() / 2], 0, 'f', 2);
        const double reference = batched[batched.size() / 2] + icons[icons.size() / 2];
        out << QString("  ratio %1 views hidden, %2 views shown (rebuild / registry batch + icons)\n")
                   .arg(hidden.medianMs / reference, 0, 'f', 3)
                   .arg(shown.medianMs / reference, 0, 'f', 3);
    }
    out << "  tree nodes: " << view.tree->topLevelItemCount() << ", list items: " << view.iconList->count()
        << ", images: " << view.smallImages.count() << " + " << view.largeImages.count() << "\n";
    return 0;
}
