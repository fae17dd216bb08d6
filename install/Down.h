#pragma once

#include "ui/skinnedwindow.h"

#include <QString>

#include <cstdint>

class QLabel;

// The setup download window: progress of one download and its cancel
// button. Created hidden at start and reused for every download.
class TDownForm : public SkinnedWindow
{
    Q_OBJECT

public:
    // Throws SkinError when its background is missing.
    explicit TDownForm(const QString &programFolder = ProgramFolder::path(), QWidget *parent = nullptr);

    bool Finished = true;
    QString SetupPath;
    int32_t TotalBytes = 0;
    int32_t ReceivedBytes = 0;

    QLabel *Label1 = nullptr;

    // Cancel: the download under way ends and the window goes away.
    void Button1Click();

protected:
    void ButtonClicked(int index) override;
};
