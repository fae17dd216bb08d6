#pragma once

#include "install/downloadview.h"
#include "ui/skinnedwindow.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

class QLabel;
class QTimer;
class QProgressBar;

// The setup download window: progress of one download and its cancel
// button. Created hidden at start and reused for every download; it will
// not close while a download runs, except through its cancel button.
class DownloadWindow : public SkinnedWindow, public DownloadView
{
    Q_OBJECT

public:
    // Throws SkinError when its background or bar image is missing.
    explicit DownloadWindow(const QString &programFolder, QWidget *parent = nullptr);

    // The bytes of the download shown, as last reported.
    int64_t receivedBytes() const { return m_receivedBytes; }
    int64_t totalBytes() const { return m_totalBytes; }

    QLabel *statusLabel = nullptr;
    // Beside the status: the game's name in the title bar, percent and
    // sizes under the status, speed and time left at the bottom left.
    QLabel *nameLabel = nullptr;
    QLabel *detailLabel = nullptr;
    QLabel *speedLabel = nullptr;
    QLabel *timeLeftLabel = nullptr;
    QLabel *queueLabel = nullptr; // how many wait, at the title bar's right
    QProgressBar *progressBar = nullptr; // kept hidden, as in the skin's design

    // The clock the speed is measured by (milliseconds); tests set their own.
    void setClock(std::function<int64_t()> nowMs) { m_nowMs = std::move(nowMs); }

    // Shown centred on this window; null centres on the screen.
    void centreOn(QWidget *window) { m_centreOn = window; }

    // Cancel: the download under way ends and the window goes away.
    void cancel();

    // DownloadView
    bool isFinished() const override { return m_finished; }
    QString setupPath() const override { return m_setupPath; }
    void begin(const QString &setupPath) override;
    void setStatus(const QString &text) override;
    void setGameName(const QString &name) override;
    void setQueued(int waiting) override;
    void setProgress(int64_t received, int64_t total) override;
    void setBusy(bool busy) override;
    void end() override;
    bool isBusy() const;
    void setCancelAction(std::function<void()> action) override { m_cancelAction = std::move(action); }

    // Runs cancel().
    SkinButton *cancelButton() const { return m_cancelButton; }

protected:
    void paintOver(QPainter &painter) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void placeCentred();
    static void setLabel(QLabel *label, const QString &text);

    QString m_setupPath;
    QImage m_bar;
    SkinButton *m_cancelButton = nullptr;
    // While busy: the sliding part of the bar, moved by its timer.
    QTimer *m_busyTimer = nullptr;
    int m_busyOffset = 0;
    QPointer<QWidget> m_centreOn;
    std::function<void()> m_cancelAction;
    TransferRate m_rate;
    QElapsedTimer m_clock;
    std::function<int64_t()> m_nowMs;
    int64_t m_shownAt = -1; // when speed and time left were last shown
    bool m_finished = true;
    int64_t m_totalBytes = 0;
    int64_t m_receivedBytes = 0;
};
