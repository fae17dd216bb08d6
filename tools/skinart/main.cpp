// tavrin-skinart: writes the client's skin bitmaps, sounds and program icon
// into a data folder, and optionally a preview picture of the result.

#include "tools/skinart/artkit.h"
#include "tools/skinart/artwork.h"
#include "tools/skinart/preview.h"
#include "tools/skinart/sounds.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>

namespace {

// Truncates any existing file. A short write counts as failure just like a failed open.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char *argv[])
{
    // Falls back to the offscreen platform only when none is set, so the tool runs without a
    // display while an explicit choice is kept. This must happen before QGuiApplication is
    // constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Draws the skin of tavrinhub into a data folder."));
    parser.addHelpOption();
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Data folder to write into."),
                                 QStringLiteral("dir"));
    const QCommandLineOption preview(QStringLiteral("preview"), QStringLiteral("Also write a preview PNG."),
                                     QStringLiteral("file"));
    parser.addOption(out);
    parser.addOption(preview);
    parser.process(app);
    // Exit code 2 marks a usage error; every other failure below gives 1.
    if (!parser.isSet(out)) {
        std::fprintf(stderr, "tavrin-skinart: --out is required\n");
        return 2;
    }
    // Checked before drawing, since the images contain rendered text.
    if (!Art::loadFont()) {
        std::fprintf(stderr, "tavrin-skinart: the font WenQuanYi Micro Hei (fonts-wqy-microhei) is missing\n");
        return 1;
    }
    const QDir dir(parser.value(out));
    int failures = 0;
    // Creates the file's parent folders. The result is ignored; a folder that cannot be made
    // surfaces as a write failure.
    auto ensureFolder = [&](const QString &path) { QDir().mkpath(QFileInfo(path).absolutePath()); };

    // A failing file is reported and counted, and the loop carries on with the rest.
    for (const Artwork::File &file : Artwork::drawAll()) {
        const QString path = dir.filePath(file.path);
        ensureFolder(path);
        // Only names ending in .bmp go through Art::saveBmp; any other name is written as PNG.
        const bool ok = path.endsWith(QStringLiteral(".bmp")) ? Art::saveBmp(file.image, path)
                                                              : file.image.save(path, "PNG");
        if (!ok) {
            std::fprintf(stderr, "tavrin-skinart: cannot write %s\n", qPrintable(path));
            ++failures;
        }
    }
    for (const Sounds::File &file : Sounds::synthesiseAll()) {
        const QString path = dir.filePath(file.path);
        ensureFolder(path);
        if (!writeFile(path, file.wav)) {
            std::fprintf(stderr, "tavrin-skinart: cannot write %s\n", qPrintable(path));
            ++failures;
        }
    }
    if (parser.isSet(preview)) {
        const QString path = parser.value(preview);
        // The preview reads back the files just written, so it must come after both loops.
        if (!composePreview(dir.absolutePath()).save(path, "PNG")) {
            std::fprintf(stderr, "tavrin-skinart: cannot write %s\n", qPrintable(path));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
