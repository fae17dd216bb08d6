#pragma once

#include "portal/portaldata.h"
#include "portal/windowsdemo.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <atomic>
#include <memory>

class QHttpServerResponder;
class QTimer;

// What a download request asks beyond its path: a single byte range
// ("bytes=N-" or "bytes=N-M"), served only while If-Range, when sent,
// names the file as it is now.
struct DownloadRequest
{
    QByteArray range;
    QByteArray ifRange;
};

// The downloads of the portal's web site below "/down/": files of the files
// folder, streamed rather than read whole, and for what the folder lacks the
// demo programs: a setup program for each catalog game ("/down/setup/ID.sh",
// or the demo Windows setup as "/down/setup/ID.exe" when it was built)
// and a client updater ("/down/tavrinhub.exe"). Downloads can be throttled,
// so that a player (or a test) sees the progress and can cancel.
class DemoDownloads
{
public:
    explicit DemoDownloads(QString filesDir, QString windowsDemoDir = WindowsDemo::defaultFolder())
        : m_filesDir(std::move(filesDir))
        , m_windowsDemoDir(std::move(windowsDemoDir))
    {
    }

    void setData(std::shared_ptr<const PortalData> data) { m_data = std::move(data); }
    // Bytes per second for every download; 0 for no limit.
    void setThrottle(qint64 bytesPerSecond) { m_throttle = bytesPerSecond < 0 ? 0 : bytesPerSecond; }
    qint64 throttle() const { return m_throttle; }

    // Answers a download below "/down/"; false when the path is none of them.
    bool serve(const QString &sitePath, const QString &localFile, QHttpServerResponder &responder,
               const DownloadRequest &asked = {}) const;

    // The client update as it is served: the files folder's, else the demo updater.
    QByteArray updateBody(const QString &updateFile) const;

    // A setup program that installs a small demo game under the user's data
    // folder and records it with tavrinhub-reg ("Version", "GamePath",
    // "GameIcon"); the demo game records the arguments and the folder it was
    // started with. Only the two numbers go into the script.
    static QByteArray setupScript(qint32 id, qint32 version);
    // An updater that records that it ran and starts the client again once
    // the old one has ended.
    static QByteArray updaterScript();
    // A 32 x 32 BMP in the colours of the game id.
    static QByteArray gameIcon(qint32 id);

private:
    QString m_filesDir;
    QString m_windowsDemoDir;
    std::shared_ptr<const PortalData> m_data;
    std::atomic<qint64> m_throttle {0};
};

// A body that releases size bytes of its source at a set rate (bytes per
// second; 0 for no limit).
class ThrottledBody : public QIODevice
{
    Q_OBJECT
public:
    ThrottledBody(std::unique_ptr<QIODevice> source, qint64 size, qint64 bytesPerSecond);
    ~ThrottledBody() override;

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::unique_ptr<QIODevice> m_source;
    qint64 m_remaining;
    qint64 m_allowance = 0;
    qint64 m_perTick;
    QTimer *m_timer;
};
