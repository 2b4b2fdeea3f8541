#pragma once

#include <QMenu>

class ClickThrough;
class QAction;
class SpeechRecognition;
class TranslationWindow;

// The program's menu, opened from its tray icon (or, without a tray, from the caption windows'
// title strips): which caption window shows, the settings, the transcripts, pausing, the caption
// bar's click-through, and quitting (not when started from a course, whose windows offer no way
// to end the program). Its entries follow the state they show each time it opens. The actions
// have object names (action_caption_bar, action_main_window, action_settings,
// action_transcripts, action_save_transcript, action_pause, action_click_through, action_quit).
class AppMenu : public QMenu
{
    Q_OBJECT

public:
    // window, recognition and clickThrough are not owned and must outlive the menu.
    AppMenu(TranslationWindow *window, SpeechRecognition *recognition, ClickThrough *clickThrough,
            QWidget *parent = nullptr);

    // What can turn click-through off again once the bar no longer takes the mouse: this menu
    // from a tray icon, and the global shortcut (shortcut: its text, shortcutActive: whether it
    // was registered). With neither, click-through is not offered (but can still be turned off).
    void setClickThroughUndo(bool fromTray, const QString &shortcut, bool shortcutActive);

    // A menu button's icon: three bars, drawn for the title strips' light-on-dark look.
    static QIcon buttonIcon();

private:
    // Brings the check marks and texts in line with the windows, the recognizer and the settings.
    void refresh();

    TranslationWindow *m_Window;
    SpeechRecognition *m_Recognition;
    ClickThrough *m_ClickThrough;
    QAction *m_CaptionBar;
    QAction *m_MainWindow;
    QAction *m_SaveTranscript;
    QAction *m_Pause;
    QAction *m_ClickThroughAction;
    bool m_ClickThroughOffered = false;
};
