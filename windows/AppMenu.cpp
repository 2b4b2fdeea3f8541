/*
 * Builds the program's menu. Each action calls straight into TranslationWindow, SpeechRecognition
 * or ClickThrough. refresh then re-reads their state each time the menu opens, whenever pause,
 * click-through or the keep-transcripts setting changes, and after setClickThroughUndo. This keeps
 * the checks in step with changes made elsewhere. The caption bar and main window entries are
 * mutually exclusive through one action group. The click-through entry starts as not offered until
 * the owner reports a tray or a registered shortcut.
 */
#include "AppMenu.h"

#include "ClickThrough.h"
#include "ConfigManager.h"
#include "SpeechRecognition.h"
#include "TranslationMiniWindow.h"
#include "TranslationWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

AppMenu::AppMenu(TranslationWindow *window, SpeechRecognition *recognition, ClickThrough *clickThrough,
                 QWidget *parent)
    : QMenu(parent)
    , m_Window(window)
    , m_Recognition(recognition)
    , m_ClickThrough(clickThrough)
{
    setObjectName(QStringLiteral("app_menu"));
    setTitle(tr("菜单"));
    setIcon(buttonIcon());
    // The click-through entry tells in its tooltip how it is undone, or why it is not offered.
    setToolTipsVisible(true);

    // A QActionGroup is exclusive by default, so checking one window entry unchecks the other.
    auto *windows = new QActionGroup(this);
    m_CaptionBar = addAction(tr("字幕条"));
    m_CaptionBar->setObjectName(QStringLiteral("action_caption_bar"));
    m_MainWindow = addAction(tr("主窗口"));
    m_MainWindow->setObjectName(QStringLiteral("action_main_window"));
    for (QAction *action : {m_CaptionBar, m_MainWindow}) {
        action->setCheckable(true);
        windows->addAction(action);
    }
    // Switching to the bar, then applying click-through, then raising the caption window runs in
    // this fixed order on every choice.
    connect(m_CaptionBar, &QAction::triggered, this, [this] {
        m_Window->switchToMiniWindow();
        m_ClickThrough->apply();
        m_Window->bringCaptionWindowForward();
    });
    connect(m_MainWindow, &QAction::triggered, this, [this] {
        m_Window->showMainWindow();
        m_Window->bringCaptionWindowForward();
    });
    addSeparator();

    QAction *settings = addAction(tr("设置…"));
    settings->setObjectName(QStringLiteral("action_settings"));
    connect(settings, &QAction::triggered, this, [this] { m_Window->openSettingWindow(); });
    QAction *transcripts = addAction(tr("字幕记录…"));
    transcripts->setObjectName(QStringLiteral("action_transcripts"));
    connect(transcripts, &QAction::triggered, this, [this] { m_Window->openTranscriptsWindow(); });
    m_SaveTranscript = addAction(tr("保存字幕记录…"));
    m_SaveTranscript->setObjectName(QStringLiteral("action_save_transcript"));
    connect(m_SaveTranscript, &QAction::triggered, this, [this] { m_Window->saveTranscript(); });
    addSeparator();

    m_Pause = addAction(tr("暂停收听"));
    m_Pause->setObjectName(QStringLiteral("action_pause"));
    m_Pause->setCheckable(true);
    m_Pause->setToolTip(tr("关闭麦克风和识别服务的连接，再次选择时重新打开"));
    // The check is passed on as it stands; the pause signal then calls refresh, which sets the
    // check from what the recognizer reports.
    connect(m_Pause, &QAction::triggered, this, [this](bool checked) { m_Recognition->setPaused(checked); });
    connect(m_Recognition, &SpeechRecognition::sig_PausedChanged, this, [this] { refresh(); });

    m_ClickThroughAction = addAction(tr("字幕条鼠标穿透"));
    m_ClickThroughAction->setObjectName(QStringLiteral("action_click_through"));
    m_ClickThroughAction->setCheckable(true);
    connect(m_ClickThroughAction, &QAction::triggered, this,
            [this](bool checked) { m_ClickThrough->setEnabled(checked); });
    connect(m_ClickThrough, &ClickThrough::sig_Changed, this, [this] { refresh(); });
    // No tray and no shortcut yet, so the entry stays disabled unless click-through is already on.
    setClickThroughUndo(false, QString(), false);

    // A course's windows offer no way to end the program; neither does its menu.
    if (!ConfigManager::instance()->isFromCourse()) {
        addSeparator();
        QAction *quit = addAction(tr("退出"));
        quit->setObjectName(QStringLiteral("action_quit"));
        connect(quit, &QAction::triggered, this, [] { QCoreApplication::exit(0); });
    }

    connect(ConfigManager::instance(), &ConfigManager::sig_KeepTranscriptsChanged, this,
            [this] { refresh(); });
    // Refreshing on every open catches window changes that send none of the signals above.
    connect(this, &QMenu::aboutToShow, this, [this] { refresh(); });
    refresh();
}

void AppMenu::setClickThroughUndo(bool fromTray, const QString &shortcut, bool shortcutActive)
{
    // The entry is offered when either the tray menu or a registered shortcut can undo it; refresh
    // applies this before the tooltip is set.
    m_ClickThroughOffered = fromTray || shortcutActive;
    refresh();
    if (shortcutActive)
        m_ClickThroughAction->setToolTip(
            tr("字幕条让鼠标穿过，点到下面的窗口；按 %1 或在此菜单中关闭").arg(shortcut));
    else if (fromTray)
        m_ClickThroughAction->setToolTip(tr("字幕条让鼠标穿过，点到下面的窗口；在托盘图标的菜单中关闭"));
    else
        m_ClickThroughAction->setToolTip(
            tr("不可用：没有系统托盘，全局快捷键 %1 也无法使用，穿透后将无法关闭").arg(shortcut));
}

void AppMenu::refresh()
{
    TranslationMiniWindow *bar = m_Window->miniWindow();
    // The bar counts as shown only while the main window is hidden; with both hidden, or both
    // visible, the main window entry is checked.
    const bool barShown = bar && bar->isVisible() && !m_Window->isVisible();
    m_CaptionBar->setChecked(barShown);
    m_MainWindow->setChecked(!barShown);
    m_SaveTranscript->setEnabled(ConfigManager::instance()->keepTranscripts());
    m_Pause->setChecked(m_Recognition->isPaused());
    // The check follows ClickThrough rather than the click, so a refused change shows as it really
    // is.
    m_ClickThroughAction->setChecked(m_ClickThrough->isEnabled());
    // Once on, it can always be turned off here.
    m_ClickThroughAction->setEnabled(m_ClickThroughOffered || m_ClickThrough->isEnabled());
}

QIcon AppMenu::buttonIcon()
{
    // Drawn at twice its size for high-DPI screens.
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xea, 0xea, 0xec));
    // Three 26 by 4 pixel bars at x 7 span 7..33, centred across the 40-pixel width, with corner
    // radius 2.
    for (const int y : {9, 18, 27})
        painter.drawRoundedRect(QRectF(7, y, 26, 4), 2, 2);
    painter.end();
    // A ratio of 2 makes the 40 by 40 pixmap a 20 by 20 logical icon.
    pixmap.setDevicePixelRatio(2);
    return QIcon(pixmap);
}
