#pragma once

#include "ui/skinnedwindow.h"

#include <QRect>
#include <QString>

class QLabel;
class QTimer;

// One pushed notice: a small skinned window that plays a sound, slides up
// out of the bottom right corner of the screen, rests there until the player
// closes it, then slides back down and frees itself. Its text and its view
// button open the notice's link in the player's browser.
class PopupNoticeWindow : public SkinnedWindow
{
    Q_OBJECT

public:
    static constexpr int Width = 240;
    static constexpr int Height = 160;
    // Pixels per step, and the gap the resting window keeps above the bottom.
    static constexpr int Step = 4;
    static constexpr int RestMargin = 30;
    // Windows' timers ticked at about 16 ms whatever the form asked for; the
    // slide keeps that pace (48 steps, about 0.8 s).
    static constexpr int StepIntervalMs = 16;

    // screen: the whole screen the notice slides on (the primary screen when
    // empty). Throws SkinError without "img\tt.bmp".
    PopupNoticeWindow(const QString &text, const QString &link, const QString &programFolder,
                      const QRect &screen = QRect());

    QString text() const;
    QString link() const { return m_link; }
    bool slidingIn() const;
    bool slidingOut() const;
    // The text label turns red under the pointer and stays red.
    bool textRed() const;

    // Slides down from where it is, also in the middle of the slide-in.
    void startClosing();
    // The notice's link in the player's browser, http and https only; the
    // notice stays open.
    void openLink();

    // One step of each slide, as the timers make them.
    void slideInStep();
    void slideOutStep();

    // Starts the closing.
    SkinButton *closeButton() const { return m_closeButton; }
    // Opens the link.
    SkinButton *viewButton() const { return m_viewButton; }

protected:
    void backgroundPressed(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QRect m_screen;
    QString m_link;
    QLabel *m_text = nullptr;
    QTimer *m_slideIn = nullptr;
    QTimer *m_slideOut = nullptr;
    SkinButton *m_closeButton = nullptr;
    SkinButton *m_viewButton = nullptr;
};
