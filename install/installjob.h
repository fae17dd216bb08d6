#pragma once

#include "install/httpdownload.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <cstdint>
#include <functional>

class ProgramRunner;

// One install or update of a game, from its place in the queue to its end:
// waiting → downloading (the setup program) → preparing the Windows
// environment (only when the setup is a Windows program and the prefix is
// not ready yet) → running the setup → done, failed or cancelled. Every step
// runs on the event loop; the questions come before a job is made and the
// messages after it ends (SetupInstaller).
class InstallJob : public QObject
{
    Q_OBJECT

public:
    enum class Kind { Install, Update };
    enum class State { Waiting, Downloading, PreparingWindows, RunningSetup, Done, Failed, Cancelled };
    Q_ENUM(State)
    // Why a job failed.
    enum class Failure {
        None,
        Download,        // the server or the network; retried already
        DownloadFile,    // the setup file could not be written
        SetupNotStarted, // failureDetail() may say why
        SetupFailed,     // the setup program ended with an error code
    };
    Q_ENUM(Failure)

    // What a job works with; all of it outlives the job.
    struct Tools
    {
        HttpDownload *download = nullptr;
        ProgramRunner *runner = nullptr;
        QString setupPath;
        QString workingFolder;
        QProcessEnvironment environment;
    };

    InstallJob(Kind kind, int32_t id, QString gameName, QString address, QObject *parent = nullptr);

    // For an update: what starts the installed version when the update
    // cannot be carried out after all. Called by whoever reports the end.
    void setStartInstalled(std::function<void()> start) { m_startInstalled = std::move(start); }
    const std::function<void()> &startInstalled() const { return m_startInstalled; }

    // Waiting → downloading.
    void start(const Tools &tools);
    // Stops the job while it waits, downloads or waits for the Windows
    // environment; a setup program that runs is the player's and goes on.
    void cancel();

    Kind kind() const { return m_kind; }
    int32_t id() const { return m_id; }
    const QString &gameName() const { return m_gameName; }
    const QString &address() const { return m_address; }
    State state() const { return m_state; }
    bool isOver() const { return m_state == State::Done || m_state == State::Failed || m_state == State::Cancelled; }
    Failure failure() const { return m_failure; }
    QString failureDetail() const { return m_failureDetail; }
    // A setup program ran (with any exit code): the installed games may have changed.
    bool setupRan() const { return m_setupRan; }

signals:
    void stateChanged(InstallJob::State state);
    // The download reached the server.
    void connected();
    // Bytes of the setup so far and its size (-1 while unknown).
    void progress(qint64 received, qint64 total);
    // The download broke off; the next try comes in delayMs.
    void retrying(int delayMs);
    // Done, failed or cancelled: the last signal of the job.
    void finished();

private:
    void setState(State state);
    void downloadEnded(HttpDownload::Result result);
    void runSetup();
    void end(State state, Failure failure = Failure::None);

    Kind m_kind;
    int32_t m_id;
    QString m_gameName;
    QString m_address;
    Tools m_tools;
    State m_state = State::Waiting;
    Failure m_failure = Failure::None;
    QString m_failureDetail;
    bool m_setupRan = false;
    std::function<void()> m_startInstalled;
};
