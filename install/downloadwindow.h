#pragma once

#include "ui/skinnedwindow.h"

#include <QString>

#include <cstdint>

class QLabel;

// The setup download window: progress of one download and its cancel
// button. Created hidden at start and reused for every download.
class DownloadWindow : public SkinnedWindow
{
    Q_OBJECT

public:
    // Throws SkinError when its background is missing.
    explicit DownloadWindow(const QString &programFolder = ProgramFolder::path(), QWidget *parent = nullptr);

    bool Finished = true;
    QString SetupPath;
    int32_t TotalBytes = 0;
    int32_t ReceivedBytes = 0;

    QLabel *statusLabel = nullptr;

    // Cancel: the download under way ends and the window goes away.
    void Cancel();

protected:
    void ButtonClicked(int index) override;
};
