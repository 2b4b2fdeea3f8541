#pragma once

#include "TranslationWindow.h"

class QGraphicsDropShadowEffect;

// The caption bar: a 1200 x 170 always-on-top tool window, dragged with the left mouse button,
// whose background follows the configuration (opacity, hidden until the mouse enters).
class TranslationMiniWindow : public TranslationWindow
{
    Q_OBJECT

public:
    explicit TranslationMiniWindow(QWidget *parent = nullptr);

signals:
    void sig_MaxWindow();
    void sig_CloseWindow();

protected:
    void initStyle() override;
    void initConnect() override;
    void showLanguagePopup() override;
    void refreshCaptions() override;
    void applyConfig() override;

    bool event(QEvent *event) override;
    // However it is closed, the main window learns of it (sig_CloseWindow) and ends the program.
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // One of three looks: hidden background, plain background, or mouse inside (title bar).
    void updateBackgroundStyle();
    // The status sits in the title strip while the mouse is inside; outside, a problem floats on
    // its own in the empty band above the captions.
    void placeStatusIndicator();

    // Where the left button went down, in window coordinates; -1 after a release.
    int m_PressX;
    int m_PressY;
    bool m_MouseIn;
    QGraphicsDropShadowEffect *m_ShadowEffect = nullptr;
};
