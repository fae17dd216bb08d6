#pragma once

#include "session/portalconfig.h"
#include "ui/skinnedwindow.h"

#include <QUrl>

class Browser;

// The portal's message window: a shaped 600 x 500 window of its own (not
// owned by the main window, so it keeps its own taskbar entry), shown when
// the server asks for it and hidden by its close button. Its browser loads
// the portal's message page every time the window is shown.
class MessageWindow : public SkinnedWindow
{
    Q_OBJECT

public:
    // Throws SkinError when its background or a corner image is missing.
    MessageWindow(const PortalConfig &config, const QString &programFolder, QWidget *parent = nullptr);

    // A message of the server: shown, or, when already open, raised with
    // the page loaded again for the new message.
    void showMessage();

    // The portal's "/mini/main/pop.htm".
    QUrl pageAddress() const;
    // The browser's widget (a QWebEngineView); null until the window is
    // shown, again once it is closed, and without the web engine module.
    QWidget *browser() const;

    SkinButton *minimiseButton() const { return m_minimiseButton; }
    // Hides the window.
    SkinButton *closeButton() const { return m_closeButton; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void loadPage();

    PortalConfig m_config;
    Browser *m_browser = nullptr;
    SkinButton *m_minimiseButton = nullptr;
    SkinButton *m_closeButton = nullptr;
};
