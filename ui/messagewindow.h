#pragma once

#include "ui/skinnedwindow.h"

// The portal's message window: a shaped 600 x 500 window of its own (not
// owned by the main window, so it keeps its own taskbar entry), shown when
// the server asks for it and hidden by its close button.
class MessageWindow : public SkinnedWindow
{
    Q_OBJECT

public:
    // Throws SkinError when its background or a corner image is missing.
    explicit MessageWindow(const QString &programFolder = ProgramFolder::path(), QWidget *parent = nullptr);

protected:
    void ButtonClicked(int index) override;
};
