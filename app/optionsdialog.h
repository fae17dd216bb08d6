#pragma once

#include "ui/skinnedwindow.h"

#include <functional>

class QCheckBox;
class QPushButton;
class Settings;

// The options dialog: whether the client starts with the desktop.
class OptionsDialog : public SkinnedWindow
{
    Q_OBJECT

public:
    // Writes (true) or deletes (false) the start-with-desktop entry.
    using StartWithDesktop = std::function<void(bool enable)>;

    // The choice is kept in settings. Throws SkinError when the background
    // is missing.
    OptionsDialog(Settings &settings, StartWithDesktop startWithDesktop, const QString &programFolder,
                  QWidget *parent = nullptr);

    QCheckBox *startWithDesktopBox = nullptr;
    QPushButton *okButton = nullptr; // never shown; the skin's OK button runs it

    // Accepts and closes.
    SkinButton *acceptButton() const { return m_acceptButton; }
    // Closes.
    SkinButton *cancelButton() const { return m_cancelButton; }

    // Modal over owner until OK or cancel.
    void showModal(QWidget *owner);

    void onShown();
    void accept();

signals:
    void hidden();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Settings &m_settings;
    StartWithDesktop m_startWithDesktop;
    SkinButton *m_acceptButton = nullptr;
    SkinButton *m_cancelButton = nullptr;
};
