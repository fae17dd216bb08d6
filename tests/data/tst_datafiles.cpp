// The data files the client loads from beside its executable: present,
// readable, of the sizes the windows lay them out for.

#include "tests/common/testkit.h"
#include "ui/skin.h"

#include <QFile>
#include <QImage>
#include <QRegion>
#include <QStringDecoder>
#include <QtTest>

using TestKit::le16At;
using TestKit::le32At;

namespace {

// TAVRIN_DATA_DIR, when set and non-empty, names the folder outright; otherwise the files are
// looked for in a bin folder that is a sibling of the test's own folder, e.g. a test run from
// /b/tests reads from /b/tests/../bin.
QString dataDir()
{
    const QString dir = qEnvironmentVariable("TAVRIN_DATA_DIR");
    return dir.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../bin") : dir;
}

QString dataPath(const QString &relative)
{
    return dataDir() + u'/' + relative;
}

// A null image is returned unchanged so the caller can report the path. Any other image is
// converted to RGB32, so pixel() gives 0xffRRGGBB whatever the bitmap's depth or palette, and
// equality between cut-out faces compares colours only.
QImage load(const QString &relative)
{
    QImage image(dataPath(relative));
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

// The alpha byte is masked off, so only 0xff000000 and 0xffffffff pass; any grey, even 0xff010101,
// fails.
bool pureBlackOrWhite(QRgb px)
{
    const QRgb rgb = px & 0x00ffffffu;
    return rgb == 0 || rgb == 0x00ffffffu;
}

} // namespace

// QtTest runs each slot once per row that the matching _data slot adds, with the row's values
// fetched by column name.
class DataFiles : public QObject
{
    Q_OBJECT

private slots:
    void backgrounds_data();
    void backgrounds();
    void buttonStrips_data();
    void buttonStrips();
    void progressBar();
    void cornerMasksRoundTheWindows_data();
    void cornerMasksRoundTheWindows();
    void gameIcons_data();
    void gameIcons();
    void sounds_data();
    void sounds();
    void pages_data();
    void pages();
};

void DataFiles::backgrounds_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::newRow("main window") << "img/background.bmp" << QSize(800, 601);
    QTest::newRow("message window") << "img/msgform.bmp" << QSize(600, 500);
    QTest::newRow("options dialog") << "img/setbackground.bmp" << QSize(304, 154);
    QTest::newRow("download window") << "img/download.bmp" << QSize(304, 154);
    QTest::newRow("popup notice") << "img/tt.bmp" << QSize(240, 160);
}

void DataFiles::backgrounds()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    const QImage image = load(file);
    QVERIFY2(!image.isNull(), qPrintable(dataPath(file)));
    QCOMPARE(image.size(), size);
}

void DataFiles::buttonStrips_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QList<QPoint>>("places");
    // The window sizes repeat those in backgrounds_data. Each place is the top-left corner where
    // one cell of the strip is drawn, and a strip drawn in two spots lists both.
    const QSize main(800, 601), message(600, 500), dialog(304, 154), popup(240, 160);
    auto row = [](const char *name, const char *file, QSize window, QList<QPoint> places) {
        QTest::newRow(name) << QString::fromLatin1(file) << window << places;
    };
    row("home", "img/homepage.bmp", main, {{226, 18}});
    row("pay", "img/pay.bmp", main, {{291, 18}});
    row("vip", "img/vip.bmp", main, {{356, 18}});
    row("forum", "img/bbs.bmp", main, {{421, 18}});
    row("partner", "img/star.bmp", main, {{486, 18}});
    row("options", "img/set.bmp", main, {{551, 18}});
    row("tree header", "img/tavrinco.bmp", main, {{10, 111}});
    row("list header", "img/pcgame.bmp", main, {{10, 570}, {10, 132}});
    row("hidden header", "img/netgame.bmp", main, {{10, 570}});
    row("login", "img/login.bmp", main, {{463, 167}});
    row("change user", "img/change.bmp", main, {{718, 79}});
    row("close", "img/close.bmp", main, {{780, 5}});
    row("minimise", "img/mini.bmp", main, {{762, 5}});
    row("register", "img/reg.bmp", main, {{463, 140}});
    row("clear", "img/clear.bmp", main, {{463, 114}});
    row("message close", "img/close.bmp", message, {{580, 9}});
    row("message minimise", "img/mini.bmp", message, {{562, 9}});
    row("ok", "img/ok.bmp", dialog, {{80, 106}});
    row("cancel", "img/cancle.bmp", dialog, {{161, 106}, {104, 110}});
    row("notice close", "img/ttclose.bmp", popup, {{219, 4}});
    row("notice view", "img/view.bmp", popup, {{6, 135}});
}

void DataFiles::buttonStrips()
{
    QFETCH(QString, file);
    QFETCH(QSize, window);
    QFETCH(QList<QPoint>, places);
    const QImage strip = load(file);
    QVERIFY2(!strip.isNull(), qPrintable(dataPath(file)));
    // The strip holds five equal cells side by side: four faces, then the mask as the fifth, so
    // the width must split evenly. For example, a 300-pixel strip gives w = 60, with the mask in
    // columns 240 to 299.
    QVERIFY(strip.width() >= 5);
    QCOMPARE(strip.width() % 5, 0);
    const int w = strip.width() / 5;
    const int h = strip.height();
    // Every drawn cell must fit wholly inside its window; close at (780, 5) in the 800-wide window
    // allows a cell at most 20 wide.
    for (const QPoint &at : places)
        QVERIFY2(QRect(QPoint(0, 0), window).contains(QRect(at, QSize(w, h))),
                 qPrintable(QStringLiteral("%1 at %2,%3").arg(file).arg(at.x()).arg(at.y())));

    // The mask is ANDed and the faces ORed: a see-through pixel must be white
    // in the mask and black in every face, or the background shows through
    // tinted; an opaque one must be black in the mask.
    int opaque = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const QRgb mask = strip.pixel(4 * w + x, y);
            QVERIFY2(pureBlackOrWhite(mask), qPrintable(QStringLiteral("mask pixel %1,%2").arg(x).arg(y)));
            // A black mask pixel is opaque, so the faces may hold any colour there and are not
            // checked.
            if ((mask & 0x00ffffffu) == 0) {
                ++opaque;
                continue;
            }
            for (int face = 0; face < 4; ++face)
                QVERIFY2((strip.pixel(face * w + x, y) & 0x00ffffffu) == 0,
                         qPrintable(QStringLiteral("face %1 pixel %2,%3").arg(face).arg(x).arg(y)));
        }
    }
    // Something is drawn: an all-white mask would make the button invisible.
    QVERIFY2(opaque >= w * h / 20, "the button is almost entirely see-through");
    // The four faces are told apart: hover and pressed differ from normal.
    const QImage normal = strip.copy(0, 0, w, h);
    // Each face is compared only with the first, so two of the other three may still be equal.
    QVERIFY(normal != strip.copy(w, 0, w, h));
    QVERIFY(normal != strip.copy(2 * w, 0, w, h));
    QVERIFY(normal != strip.copy(3 * w, 0, w, h));
}

void DataFiles::progressBar()
{
    // Up to 230 pixels of it are copied to (35, 77) of the 304 × 154 window.
    const QImage bar = load(QStringLiteral("img/jindu.bmp"));
    // The copy is up to 230 wide, so a narrower bar would be read past its edge.
    QVERIFY(!bar.isNull());
    QVERIFY(bar.width() >= 230);
    // The bar starts at row 77 and must end by row 154, so a height of 20 ends at row 97 and
    // anything over 77 fails.
    QVERIFY(bar.height() > 0 && 77 + bar.height() <= 154);
}

void DataFiles::cornerMasksRoundTheWindows_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("main window") << QSize(800, 601);
    QTest::newRow("message window") << QSize(600, 500);
}

void DataFiles::cornerMasksRoundTheWindows()
{
    QFETCH(QSize, size);
    // The region is built by the same two calls the windows use, so this checks the shape they
    // actually get.
    const QImage mask = buildCornerMask(size, dataDir());
    const QRegion region = maskRegion(mask);
    const int w = size.width();
    const int h = size.height();
    // The middle and the middle of each edge are kept; each corner is cut.
    QVERIFY(region.contains(QPoint(w / 2, h / 2)));
    // The edge points sit one to four pixels in from the border, inside the band where the corners
    // are cut, so a mask that also trimmed the edges would fail here.
    QVERIFY(region.contains(QPoint(w / 2, 1)));
    QVERIFY(region.contains(QPoint(w / 2, h - 3)));
    QVERIFY(region.contains(QPoint(3, h / 2)));
    QVERIFY(region.contains(QPoint(w - 4, h / 2)));
    // For 800 × 601 these are (3, 1), (796, 1), (3, 598) and (796, 598).
    for (const QPoint &corner : {QPoint(3, 1), QPoint(w - 4, 1), QPoint(3, h - 3), QPoint(w - 4, h - 3)})
        QVERIFY2(!region.contains(corner), qPrintable(QStringLiteral("%1,%2").arg(corner.x()).arg(corner.y())));
    // Ten pixels in from each corner the window is whole again.
    for (const QPoint &inner : {QPoint(12, 12), QPoint(w - 13, 12), QPoint(12, h - 13), QPoint(w - 13, h - 13)})
        QVERIFY(region.contains(inner));
}

void DataFiles::gameIcons_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("side");
    // Five icons must be 16 pixels square and ten must be 32; each row is named after its file.
    for (const char *name : {"gamehall", "nosetup", "new", "room", "web"})
        QTest::newRow(name) << QStringLiteral("img/gameicon/%1.bmp").arg(QLatin1String(name)) << 16;
    for (const char *name : {"game", "gamenosetup", "bnew", "doudizhu", "xiangqi", "majiang", "weiqi",
                             "lianliankan", "fangkuai", "wuziqi"})
        QTest::newRow(name) << QStringLiteral("img/gameicon/%1.bmp").arg(QLatin1String(name)) << 32;
}

void DataFiles::gameIcons()
{
    QFETCH(QString, file);
    QFETCH(int, side);
    const QImage icon = load(file);
    QVERIFY2(!icon.isNull(), qPrintable(dataPath(file)));
    QCOMPARE(icon.size(), QSize(side, side));
}

void DataFiles::sounds_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("click") << "Sound/button.wav";
    QTest::newRow("hover") << "Sound/move.wav";
    QTest::newRow("notice") << "wave/popmsg.wav";
}

// The checks fix the header at exactly 44 bytes: RIFF size at 4, format 1 at 20, channels at 22,
// rate at 24, bits at 34 and the data chunk at 36. Any extra chunk before or after the data fails
// the size comparisons.
void DataFiles::sounds()
{
    QFETCH(QString, file);
    QFile wav(dataPath(file));
    QVERIFY2(wav.open(QIODevice::ReadOnly), qPrintable(wav.fileName()));
    const QByteArray bytes = wav.readAll();
    // More than 44 bytes means at least one byte of samples after the header.
    QVERIFY(bytes.size() > 44);
    QCOMPARE(bytes.left(4), QByteArray("RIFF"));
    QCOMPARE(bytes.mid(8, 8), QByteArray("WAVEfmt "));
    // The RIFF size counts everything after its own eight bytes.
    QCOMPARE(le32At(bytes, 4), quint32(bytes.size() - 8));
    QCOMPARE(le16At(bytes, 20), quint16(1)); // PCM
    const quint16 channels = le16At(bytes, 22);
    const quint32 rate = le32At(bytes, 24);
    const quint16 bits = le16At(bytes, 34);
    QVERIFY(channels == 1 || channels == 2);
    QVERIFY(rate >= 8000 && rate <= 48000);
    QVERIFY(bits == 8 || bits == 16);
    QCOMPARE(bytes.mid(36, 4), QByteArray("data"));
    const quint32 data = le32At(bytes, 40);
    QCOMPARE(qsizetype(data), bytes.size() - 44);
    // Duration is data bytes over bytes per second; 4410 bytes at 22050 Hz mono 16-bit gives 4410
    // / (22050 × 1 × 2) = 0.1 s. For 8 bits, bits / 8 is 1.
    const double seconds = double(data) / (rate * channels * (bits / 8));
    // Short: a click must not lag behind the next one.
    QVERIFY2(seconds > 0.01 && seconds <= 1.0, qPrintable(QString::number(seconds)));
}

void DataFiles::pages_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("blank") << "pages/blank.html";
    QTest::newRow("top") << "pages/top.html";
    QTest::newRow("loading") << "pages/loading.html";
    QTest::newRow("error") << "pages/error.html";
}

void DataFiles::pages()
{
    QFETCH(QString, file);
    QFile page(dataPath(file));
    QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(page.fileName()));
    const QByteArray bytes = page.readAll();
    // The decoder remembers a bad byte sequence anywhere in the input, so hasError after the
    // single call covers the whole file.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    QVERIFY2(!utf8.hasError(), "not UTF-8");
    // Only letter case may differ; other spacing or quoting of the charset declaration fails.
    QVERIFY(text.contains(QStringLiteral("<meta charset=\"utf-8\">"), Qt::CaseInsensitive));
    // Either of the two texts is enough.
    QVERIFY(text.contains(QStringLiteral("塔凛")) || text.contains(QStringLiteral("登录")));
    QVERIFY(text.contains(QStringLiteral("</html>")));
    // A page of ours may stay up for as long as the client runs: nothing in
    // it moves or polls for ever.
    QVERIFY(!text.contains(QStringLiteral("infinite")));
    // The word "infinite" is refused anywhere in the file, even in plain text, as are any script
    // element and a meta refresh.
    QVERIFY(!text.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
    QVERIFY(!text.contains(QStringLiteral("http-equiv=\"refresh\""), Qt::CaseInsensitive));
}

// QTEST_MAIN supplies main and the application object that applicationDirPath in dataDir reads.
QTEST_MAIN(DataFiles)
#include "tst_datafiles.moc"
