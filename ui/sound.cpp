/*
 * Plays short sounds through one cached QSoundEffect per absolute path, or hands each request to a
 * test hook instead. play() resolves the path, drops files that do not exist, then plays at once
 * when the effect is ready. An effect still loading is marked pending, and its statusChanged
 * handler plays it when it becomes ready.
 */
#include "ui/sound.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSoundEffect>
#include <QUrl>

namespace Sound {
namespace {

std::function<void(const QString &)> &hook()
{
    static std::function<void(const QString &)> h;
    return h;
}

// One effect per file, kept for the whole run so a sound is parsed once.
QHash<QString, QSoundEffect *> &effects()
{
    static QHash<QString, QSoundEffect *> e;
    return e;
}

QSoundEffect *effectFor(const QString &absolute)
{
    auto &all = effects();
    auto it = all.find(absolute);
    if (it != all.end())
        return it.value();
    // Parented to the application object, which play() checks for before getting here.
    auto *effect = new QSoundEffect(QCoreApplication::instance());
    // A play() issued while the file is still loading is honoured once it is ready.
    QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
        // Cleared before playing, so a later status change does not play the sound again.
        if (effect->status() == QSoundEffect::Ready && effect->property("pending").toBool()) {
            effect->setProperty("pending", false);
            effect->play();
        }
    });
    effect->setSource(QUrl::fromLocalFile(absolute));
    all.insert(absolute, effect);
    return effect;
}

} // namespace

void play(const QString &path)
{
    if (hook()) {
        hook()(path);
        return;
    }
    if (!QCoreApplication::instance())
        return;
    QString rel = path;
    rel.replace(u'\\', u'/');
    const QString absolute = QDir::current().absoluteFilePath(rel);
    if (!QFileInfo(absolute).isFile())
        return;
    QSoundEffect *effect = effectFor(absolute);
    switch (effect->status()) {
    case QSoundEffect::Ready:
        // Stopping first makes a sound that is still playing start over.
        effect->stop();
        effect->play();
        break;
    // An effect that failed to load stays in the cache, so every later request for it is silent.
    case QSoundEffect::Error:
        break;
    default:
        effect->setProperty("pending", true);
        break;
    }
}

void setHook(std::function<void(const QString &path)> hook_)
{
    hook() = std::move(hook_);
}

} // namespace Sound
