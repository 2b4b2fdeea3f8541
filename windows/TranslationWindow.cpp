/*
 * Builds the full caption window on the generated form and adds to its title strip the status
 * indicator, the transcript buttons, the menu button and a floating clear button. initConnect
 * wires these to the caption model, the settings, the transcripts and the caption bar.
 * CaptionRenderer draws captions over tb_main; refreshCaptions skips a hidden window, and
 * showEvent catches up. The settings, transcripts and bar windows are held through QPointer,
 * created lazily and reused while they live. Switching and closing decide whether this window or
 * the bar is on screen, and the program exits once neither is.
 */
#include "TranslationWindow.h"

#include "CaptionRenderer.h"
#include "ConfigManager.h"
#include "LanguageSettingPopup.h"
#include "Logging.h"
#include "PlatformWindow.h"
#include "SettingWindow.h"
#include "SpeechRecognition.h"
#include "StatusIndicator.h"
#include "TranscriptSaver.h"
#include "TranscriptStore.h"
#include "TranscriptsWindow.h"
#include "TranslationData.h"
#include "TranslationMiniWindow.h"
#include "ui_TranslationWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QTextBrowser>
#include <QToolButton>

namespace {

const QString transparentWindowStyleSheet = QStringLiteral("QWidget{background-color:transparent;}");

const QString clearButtonStyleSheet = QStringLiteral("QToolButton{background-color:transparent;}");

const QString titleBarStyleSheet =
    QStringLiteral("QWidget{background-color:#15191d;font-size: 13px;font-family: PingFangSC, "
                   "PingFangSC-Regular;font-weight: "
                   "400;color: #eaeaec;}QToolButton{background-color:transparent;}");

const QString captionScrollBarStyleSheet = QStringLiteral(
    "QScrollBar:vertical {              background:transparent;              border:0px solid transparent;   "
    "    border-radius:5px;    width:10px;padding-top:1px;    padding-bottom:8px; }                         "
    "                                        /* 滑动块设置 */                 QScrollBar::handle:vertical {  "
    "    background: #56595e;             border-radius: 5px;          }                                "
    "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;border-radius:5px;}"
    "QScrollBar::add-line:vertical{border: none;background: none;}QScrollBar::sub-line:vertical{border: "
    "none;background: none;}");

} // namespace

TranslationWindow::TranslationWindow(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::TranslationWindow)
{
    setWindowFlag(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    ui->setupUi(this);
    // Building the popup selects its first pair, which stores "zh" -> "en".
    m_LanguagePopup = new LanguageSettingPopup(this);
    m_ClearButton = new QToolButton(this);
    m_StatusIndicator = new StatusIndicator(SpeechRecognition::instance()->status(),
                                            StatusIndicator::Showing::Always, ui->view_title);
    // indexOf + 1 puts the indicator directly after the title label.
    ui->horizontalLayout->insertWidget(ui->horizontalLayout->indexOf(ui->label_title) + 1, m_StatusIndicator);
    m_TranscriptSaver = new TranscriptSaver(this);
    m_SaveTranscriptButton = new QToolButton(ui->view_title);
    m_SaveTranscriptButton->setObjectName(QStringLiteral("btn_save_transcript"));
    m_SaveTranscriptButton->setIcon(QIcon(QStringLiteral(":/images/icon_save_transcript.png")));
    m_TranscriptsButton = new QToolButton(ui->view_title);
    m_TranscriptsButton->setObjectName(QStringLiteral("btn_transcripts"));
    m_TranscriptsButton->setIcon(QIcon(QStringLiteral(":/images/icon_transcripts.png")));
    m_TranscriptsButton->setToolTip(tr("字幕记录"));
    for (QToolButton *button : {m_SaveTranscriptButton, m_TranscriptsButton}) {
        button->setFixedSize(20, 20);
        button->setIconSize(QSize(20, 20));
        // Each button goes in at the settings button's current index, so the strip ends up as
        // save, transcripts, then (below) the menu button, then settings.
        ui->horizontalLayout->insertWidget(ui->horizontalLayout->indexOf(ui->btn_setting), button);
    }
    m_MenuButton = new QToolButton(ui->view_title);
    m_MenuButton->setObjectName(QStringLiteral("btn_menu"));
    m_MenuButton->setFixedSize(20, 20);
    m_MenuButton->setIconSize(QSize(20, 20));
    m_MenuButton->hide();
    ui->horizontalLayout->insertWidget(ui->horizontalLayout->indexOf(ui->btn_setting), m_MenuButton);
    connect(m_MenuButton, &QToolButton::clicked, this, [this] {
        if (m_AppMenu)
            m_AppMenu->popup(m_MenuButton->mapToGlobal(QPoint(0, m_MenuButton->height())));
    });
    updateSaveTranscriptButton(ConfigManager::instance()->keepTranscripts());
    // The qualified calls make explicit that only the base versions run here; during this
    // constructor a subclass's overrides cannot run, so a subclass that overrides them has to
    // apply its own.
    TranslationWindow::initStyle();
    TranslationWindow::initConnect();
    setWindowTitle(tr("同声翻译"));
    ui->btn_window_min->hide();
    // Only the close button is hidden; closeEvent still ends the program however the window is
    // closed.
    if (ConfigManager::instance()->isFromCourse())
        ui->btn_window_close->hide();
    m_ClearButton->setFixedSize(24, 24);
    m_ClearButton->setIconSize(QSize(24, 24));
    m_ClearButton->setIcon(QIcon(QStringLiteral(":/images/icon_clear.png")));
    ui->btn_window_max_restore->setIcon(QIcon(QStringLiteral(":/images/icon_window_normal.png")));
    // The filter passes every tb_main event on to QWidget::eventFilter; only the settings window's
    // Close is acted on.
    ui->tb_main->installEventFilter(this);
    m_Captions = new CaptionRenderer(ui->tb_main);
}

TranslationWindow::~TranslationWindow()
{
    // The windows opened from here go with it, so that a microphone test in a settings window
    // is stopped and its thread joined before the program ends.
    delete m_SettingWindow.data();
    delete m_TranscriptsWindow.data();
    delete m_MiniWindow.data();
    delete ui;
}

void TranslationWindow::initStyle()
{
    setStyleSheet(transparentWindowStyleSheet);
    m_ClearButton->setStyleSheet(clearButtonStyleSheet);
    ui->view_title_area->setStyleSheet(transparentWindowStyleSheet);
    ui->view_title->setStyleSheet(titleBarStyleSheet);
    ui->tb_main->verticalScrollBar()->setStyleSheet(captionScrollBarStyleSheet);
}

void TranslationWindow::initConnect()
{
    // Exits directly instead of closing, so closeEvent is not involved.
    connect(ui->btn_window_close, &QToolButton::clicked, this, [] { QCoreApplication::exit(0); });
    connect(ui->btn_window_min, &QToolButton::clicked, this,
            [this] { ui->btn_window_min->window()->showMinimized(); });
    connect(ui->btn_window_max_restore, &QToolButton::clicked, this, [this] { switchToMiniWindow(); });
    connect(ui->btn_language_setting, &QToolButton::clicked, this, [this] { showLanguagePopup(); });
    connect(m_ClearButton, &QToolButton::clicked, this, [this] {
        // The model is cleared first so that the refresh draws an empty view.
        TranslationDatas::instance()->clear();
        refreshCaptions();
    });
    connect(ui->btn_setting, &QToolButton::clicked, this, [this] { openSettingWindow(); });
    connect(m_SaveTranscriptButton, &QToolButton::clicked, this, [this] { saveTranscript(); });
    connect(m_TranscriptsButton, &QToolButton::clicked, this, [this] { openTranscriptsWindow(); });
    connect(ConfigManager::instance(), &ConfigManager::sig_KeepTranscriptsChanged, this,
            [this](bool keep) { updateSaveTranscriptButton(keep); });
    connect(m_StatusIndicator, &StatusIndicator::sig_AccountNeededClicked, this,
            [this] { openServicePage(); });
    connect(m_StatusIndicator, &StatusIndicator::sig_LanguageNeededClicked, this,
            [this] { showLanguagePopup(); });
    connect(SpeechRecognition::instance(), &SpeechRecognition::sig_RecognitionStatusChanged, this,
            [this] { refreshCaptions(); });
    connect(ConfigManager::instance(), &ConfigManager::sig_ConfigUpdate, this, [this] { applyConfig(); });
}

void TranslationWindow::showLanguagePopup()
{
    if (!m_LanguagePopup->isHidden())
        return;
    const QRect button = ui->btn_language_setting->geometry();
    // Centres the popup under the button: with the button centred at x = 300 and a popup 200 wide,
    // x = 300 - 100 = 200, in window coordinates, mapped to the screen below.
    const int x = button.center().x() - m_LanguagePopup->width() / 2;
    const int y = ui->view_title->geometry().bottom();
    m_LanguagePopup->move(mapToGlobal(QPoint(x, y)));
    m_LanguagePopup->show();
}

void TranslationWindow::refreshCaptions()
{
    // A hidden window skips the work; showEvent calls renderCaptions when it appears.
    if (!isVisible())
        return;
    renderCaptions();
}

void TranslationWindow::renderCaptions()
{
    m_Captions->update();
    m_Captions->scrollToEnd();
    // The newest caption in the view (id, status, length of its sentence), so that a run can be
    // followed from outside, e.g. to tell whether the captions keep up with the service.
    const TranslationDatas *model = TranslationDatas::instance();
    // An empty model logs nothing, and at() is never called with -1.
    if (model->count() > 0) {
        const TranslationData &last = model->at(model->count() - 1);
        qCDebug(lcWindows) << "captionShown:" << last.id << last.status << last.srcText.size();
    }
}

void TranslationWindow::applyConfig()
{}

void TranslationWindow::saveTranscript()
{
    m_TranscriptSaver->saveCurrent(SpeechRecognition::instance()->transcriptStore());
}

void TranslationWindow::openTranscriptsWindow()
{
    if (m_TranscriptsWindow) {
        m_TranscriptsWindow->refresh();
        m_TranscriptsWindow->raise();
        m_TranscriptsWindow->activateWindow();
        return;
    }
    // No parent: WA_DeleteOnClose deletes it when closed, and the QPointer then reads null, so the
    // next call builds a new one.
    m_TranscriptsWindow = new TranscriptsWindow(TranscriptStore::defaultFilePath());
    m_TranscriptsWindow->setAttribute(Qt::WA_DeleteOnClose);
    m_TranscriptsWindow->show();
}

void TranslationWindow::updateSaveTranscriptButton(bool keep)
{
    m_SaveTranscriptButton->setEnabled(keep);
    m_SaveTranscriptButton->setToolTip(keep ? tr("保存字幕记录…")
                                            : tr("未保存字幕记录：已在设置中关闭“保存字幕记录”"));
}

void TranslationWindow::switchToMiniWindow()
{
    // The bar is built once and reused; its sig_CloseWindow handler clears the pointer so a later
    // switch builds a fresh one.
    if (!m_MiniWindow) {
        m_MiniWindow = new TranslationMiniWindow;
        // The bar is handed the current menu at creation; later menus reach it through setAppMenu.
        m_MiniWindow->setAppMenu(m_AppMenu);
        connect(m_MiniWindow, &TranslationMiniWindow::sig_MaxWindow, this, [this] { showMainWindow(); });
        connect(m_MiniWindow, &TranslationMiniWindow::sig_CloseWindow, this, [this] {
            m_MiniWindow = nullptr;
            if (!isVisible()) {
                qCInfo(lcWindows) << "closeEvent: last caption window closed, the program ends";
                QCoreApplication::exit(0);
            }
        });
        // Measured from the virtual desktop's origin: the bar sits 2 pixels above the bottom of
        // the available area, horizontally centred.
        const QRect available = screen()->availableGeometry();
        // Worked example: an available area of 1920 x 1040 and a bar of 1200 x 170 give x = (1920
        // - 1200) / 2 = 360 and y = 1040 - 170 - 2 = 868.
        m_MiniWindow->move((available.width() - m_MiniWindow->width()) / 2,
                           available.height() - m_MiniWindow->height() - 2);
    }
    // The bar is shown before its refresh, because a hidden window ignores refreshCaptions; this
    // window is hidden last.
    m_MiniWindow->show();
    // The cast lets this protected base member be called from here, and virtual dispatch still
    // runs the bar's override.
    static_cast<TranslationWindow *>(m_MiniWindow.data())->refreshCaptions();
    hide();
}

void TranslationWindow::setAppMenu(QMenu *menu)
{
    m_AppMenu = menu;
    // The button takes the menu's icon and title as its icon and tooltip.
    if (menu) {
        m_MenuButton->setIcon(menu->icon());
        m_MenuButton->setToolTip(menu->title());
    }
    m_MenuButton->setVisible(menu != nullptr);
    // Passes the menu on to the bar so both title strips offer it; the != this test keeps the call
    // from reaching the same window again.
    if (m_MiniWindow && m_MiniWindow != this)
        m_MiniWindow->setAppMenu(menu);
}

TranslationMiniWindow *TranslationWindow::miniWindow() const
{
    return m_MiniWindow;
}

void TranslationWindow::showMainWindow()
{
    // Maximised whenever it is shown: it cannot be moved or resized.
    showMaximized();
    if (m_MiniWindow)
        m_MiniWindow->hide();
    refreshCaptions();
}

void TranslationWindow::bringCaptionWindowForward()
{
    // The bar is chosen only when it exists and this window is hidden; otherwise this window is
    // shown maximised.
    QWidget *shown = (m_MiniWindow && !isVisible()) ? static_cast<QWidget *>(m_MiniWindow.data()) : this;
    if (shown == this)
        showMaximized();
    else
        shown->show();
    shown->raise();
    shown->activateWindow();
}

void TranslationWindow::startSpeechRecognition()
{
    SpeechRecognition::instance()->startRecognition();
}

void TranslationWindow::openSettingWindow()
{
    if (m_SettingWindow) {
        // An open settings window is raised without taking focus instead of being built again.
        PlatformWindow::raiseWithoutActivating(m_SettingWindow);
        return;
    }
    m_SettingWindow = new SettingWindow;
    m_SettingWindow->show();
    // The filter clears m_SettingWindow on its Close event, so a reopen right after closing builds
    // a new window without waiting for the deletion.
    m_SettingWindow->installEventFilter(this);
}

void TranslationWindow::openServicePage()
{
    openSettingWindow();
    // openSettingWindow leaves m_SettingWindow set, so the call is made on a live window.
    m_SettingWindow->showServicePage();
}

bool TranslationWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: while the settings window is being destroyed its events still pass here,
    // and it is no SettingWindow any more.
    if (event->type() == QEvent::Close && watched == m_SettingWindow.data())
        m_SettingWindow = nullptr;
    return QWidget::eventFilter(watched, event);
}

void TranslationWindow::closeEvent(QCloseEvent *event)
{
    // The base handler decides acceptance; an ignored close leaves the program running.
    QWidget::closeEvent(event);
    if (!event->isAccepted())
        return;
    // The program survives only while a bar other than this window is visible; a bar not yet built
    // or already closed counts as not shown.
    const bool barShown = m_MiniWindow && m_MiniWindow != this && m_MiniWindow->isVisible();
    if (!barShown) {
        qCInfo(lcWindows) << "closeEvent: last caption window closed, the program ends";
        QCoreApplication::exit(0);
    }
}

void TranslationWindow::resizeEvent(QResizeEvent *event)
{
    Q_UNUSED(event)
    m_ClearButton->move(width() - m_ClearButton->width() - 20, height() - m_ClearButton->height() - 18);
}

void TranslationWindow::mouseMoveEvent(QMouseEvent *event)
{
    // The main window is never dragged or resized: mouse moves are taken and dropped.
    Q_UNUSED(event)
}

void TranslationWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Refreshes skipped while hidden are made up here, so a shown window is never behind.
    renderCaptions();
}
