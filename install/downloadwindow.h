#pragma once

#include "install/downloadview.h"
#include "ui/skinnedwindow.h"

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
    explicit DownloadWindow(const QString &programFolder = ProgramFolder::path(), QWidget *parent = nullptr);

    bool Finished = true;
    int64_t TotalBytes = 0;
    int64_t ReceivedBytes = 0;

    QLabel *statusLabel = nullptr;
    QProgressBar *progressBar = nullptr; // kept hidden, as in the skin's design

    // Shown centred on this window; null centres on the screen.
    void CentreOn(QWidget *window) { m_centreOn = window; }

    // Cancel: the download under way ends and the window goes away.
    void Cancel();

    // DownloadView
    bool IsFinished() const override { return Finished; }
    QString SetupPath() const override { return m_setupPath; }
    void Begin(const QString &setupPath) override;
    void SetStatus(const QString &text) override;
    void SetProgress(int64_t received, int64_t total) override;
    void SetBusy(bool busy) override;
    void End() override;
    bool IsBusy() const;
    void SetCancelAction(std::function<void()> action) override { m_cancelAction = std::move(action); }

protected:
    void ButtonClicked(int index) override;
    void PaintOver(QPainter &painter) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void PlaceCentred();

    QString m_setupPath;
    QImage m_bar;
    // While busy: the sliding part of the bar, moved by its timer.
    QTimer *m_busyTimer = nullptr;
    int m_busyOffset = 0;
    QPointer<QWidget> m_centreOn;
    std::function<void()> m_cancelAction;
};
