#pragma once

#include <QPointer>
#include <QWidget>

class CaptionRenderer;
class LanguageSettingPopup;
class QMenu;
class QToolButton;
class SettingWindow;
class StatusIndicator;
class TranscriptSaver;
class TranscriptsWindow;
class TranslationMiniWindow;

namespace Ui {
class TranslationWindow;
}

// The full-size caption window: a title bar with the language, settings and window buttons
// above the caption view tb_main. Shown maximised; it takes turns with the caption bar
// (TranslationMiniWindow), which is built on it.
class TranslationWindow : public QWidget
{
    Q_OBJECT

public:
    explicit TranslationWindow(QWidget *parent = nullptr);
    ~TranslationWindow() override;

    // Shows the caption bar (creating it at the bottom centre of the screen the first time) and
    // hides this window.
    void switchToMiniWindow();
    void startSpeechRecognition();

    // What the tray menu and a second start ask of the program.
    // The caption window in use (the bar, or this window when the user switched to it), shown,
    // raised and activated.
    void bringCaptionWindowForward();
    // Switches to this window (shown maximised) from the bar.
    void showMainWindow();
    // The caption bar; null before the first switchToMiniWindow().
    TranslationMiniWindow *miniWindow() const;
    void openSettingWindow();
    void openTranscriptsWindow();
    // Saves this run's transcript to a file the user picks.
    void saveTranscript();
    // The program's menu, for a desktop without a tray: a button in the title strip (btn_menu,
    // left of the settings button) opens it, here and on the caption bar. Null (the default)
    // hides the button. Not owned.
    void setAppMenu(QMenu *menu);

protected:
    virtual void initStyle();
    virtual void initConnect();
    // Opens the language popup under btn_language_setting, unless it is open already.
    virtual void showLanguagePopup();
    // Shows the caption model in tb_main, scrolled to the newest caption. A hidden window does
    // nothing here and catches up when it is shown.
    virtual void refreshCaptions();
    // Reacts to a configuration change; the main window takes its look from the caption HTML.
    virtual void applyConfig();

    // The save button is enabled while transcripts are kept.
    void updateSaveTranscriptButton(bool keep);

    // Opens the settings window on the page where the services' accounts are entered.
    void openServicePage();
    // Brings tb_main up to date with the caption model and scrolls it to the end.
    void renderCaptions();

    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Closing the last caption window on screen, by any means (Alt+F4, a taskbar), ends the
    // program as the close button does: nothing would be left on screen while the microphone is
    // still open.
    void closeEvent(QCloseEvent *event) override;

    Ui::TranslationWindow *ui;
    QToolButton *m_ClearButton;
    LanguageSettingPopup *m_LanguagePopup;
    // Not owned: the caption bar deletes itself when it closes, whatever closes it.
    QPointer<TranslationMiniWindow> m_MiniWindow;
    // Not owned: the settings window deletes itself when it closes.
    QPointer<SettingWindow> m_SettingWindow;
    CaptionRenderer *m_Captions;
    // The service status, in the title strip after the window title.
    StatusIndicator *m_StatusIndicator;
    // In the main window's title strip only; the caption bar hides them.
    QToolButton *m_SaveTranscriptButton;
    QToolButton *m_TranscriptsButton;
    // Shown while there is a menu for it to open.
    QToolButton *m_MenuButton;
    QPointer<QMenu> m_AppMenu;
    TranscriptSaver *m_TranscriptSaver;
    // Not owned: the transcripts window deletes itself when it closes.
    QPointer<TranscriptsWindow> m_TranscriptsWindow;
};
