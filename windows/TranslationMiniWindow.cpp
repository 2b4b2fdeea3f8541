/*
 * A compact, fixed-size, always-on-top tool window built on TranslationWindow, showing the same
 * captions. Its look depends on m_MouseIn. The event filter sets it when the mouse enters the text
 * view, and the window's own Leave clears it unless the language popup is open. Each change runs
 * updateBackgroundStyle(), which first moves the status indicator between the title strip's layout
 * and a floating spot, then styles the text view and shows or hides the strip. Dragging with the
 * left button anywhere moves the window. The restore button emits sig_MaxWindow and hides, and
 * closing emits sig_CloseWindow.
 */
#include "TranslationMiniWindow.h"

#include "CaptionRenderer.h"
#include "ConfigManager.h"
#include "LanguageSettingPopup.h"
#include "StatusIndicator.h"
#include "ui_TranslationWindow.h"

#include <QCloseEvent>
#include <QColor>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBrowser>
#include <QToolButton>

namespace {

const QString hiddenBackgroundStyleSheet =
    QStringLiteral("QTextBrowser{background-color:#01000000;color:%1;border-width:0;border-style:outset;"
                   "border-radius:15px;}");

const QString mouseInsideStyleSheet = QStringLiteral(
    "QTextBrowser{background-color:%1;color:%2;border-width:0;border-style:outset;border-bottom-"
    "right-radius:15px;border-bottom-left-radius:15px;}");

const QString plainBackgroundStyleSheet = QStringLiteral(
    "QTextBrowser{background-color:%1;color:%2;border-width:0;border-style:outset;border-radius:15px;}");

// The strip's rule names the strip only, so its text colour and font are given to the title as well.
const QString titleBarStyleSheet = QStringLiteral(
    "QWidget#view_title{background-color:%1;font-size: 13px;font-family: PingFangSC, "
    "PingFangSC-Regular;font-weight: 400;color: #eaeaec;border-top-left-radius:15px;border-top-right-radius:"
    "15px;border-width:0px;}QToolButton{background-color:transparent; }QLabel#label_title{font-size: "
    "13px;font-family: PingFangSC, PingFangSC-Regular;font-weight: 400;color: #eaeaec;}");

// Left edge of the floating status: its icon lines up with the window title of the title strip.
const int floatingStatusLeft = 12;

} // namespace

TranslationMiniWindow::TranslationMiniWindow(QWidget *parent)
    : TranslationWindow(parent)
    , m_PressX(0)
    , m_PressY(0)
    , m_MouseIn(false)
{
    m_Captions->setMini(true);
    // Qt::Tool together with stays-on-top keeps it over other windows as a small tool window.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::Tool);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(1200, 170);
    showNormal();
    ui->btn_window_max_restore->setIcon(QIcon(QStringLiteral(":/images/icon_window_max.png")));
    // The caption bar shows the status only while there is a problem.
    m_StatusIndicator->setShowing(StatusIndicator::Showing::WhileProblem);
    // Transcripts are saved and listed from the main window only.
    m_SaveTranscriptButton->hide();
    m_TranscriptsButton->hide();
    // The qualified calls run this class's own versions.
    TranslationMiniWindow::initStyle();
    TranslationMiniWindow::initConnect();
}

void TranslationMiniWindow::initStyle()
{
    // The shadow starts disabled; refreshCaptions() turns it on after the first render.
    m_ShadowEffect = new QGraphicsDropShadowEffect(this);
    m_ShadowEffect->setOffset(0, 1);
    m_ShadowEffect->setColor(QColor(0, 0, 0, 255));
    m_ShadowEffect->setBlurRadius(2);
    m_ShadowEffect->setEnabled(false);
    ui->tb_main->setGraphicsEffect(m_ShadowEffect);
    applyConfig();
}

void TranslationMiniWindow::initConnect()
{
    // Removes every connection the base made on these two buttons, so only the handlers below run.
    disconnect(ui->btn_window_close, nullptr, nullptr, nullptr);
    disconnect(ui->btn_window_max_restore, nullptr, nullptr, nullptr);
    connect(ui->btn_window_max_restore, &QToolButton::clicked, this, [this] {
        emit sig_MaxWindow();
        hide();
    });
    connect(ui->btn_window_close, &QToolButton::clicked, this, [this] { close(); });
}

void TranslationMiniWindow::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // The signal goes out only when the close was accepted; WA_DeleteOnClose then deletes the
    // window.
    if (event->isAccepted())
        emit sig_CloseWindow();
}

void TranslationMiniWindow::showLanguagePopup()
{
    TranslationWindow::showLanguagePopup();
}

void TranslationMiniWindow::refreshCaptions()
{
    // A hidden window renders nothing, and the shadow is left as it was.
    if (!isVisible())
        return;
    // The shadow is drawn from the text; it is off while the text changes.
    if (m_ShadowEffect)
        m_ShadowEffect->setEnabled(false);
    renderCaptions();
    if (m_ShadowEffect)
        m_ShadowEffect->setEnabled(true);
}

void TranslationMiniWindow::applyConfig()
{
    updateBackgroundStyle();
    refreshCaptions();
}

void TranslationMiniWindow::updateBackgroundStyle()
{
    // Placed first, so the indicator is already where the chosen style expects it.
    placeStatusIndicator();
    const ConfigManager *config = ConfigManager::instance();
    const QString textColor = config->textColor().name();
    // Mouse outside with the background hidden: only the text stays, with no title strip, clear
    // button or scroll bar.
    if (!m_MouseIn && config->hideBackground()) {
        ui->view_title->hide();
        ui->tb_main->setStyleSheet(hiddenBackgroundStyleSheet.arg(textColor));
        m_ClearButton->hide();
        ui->tb_main->verticalScrollBar()->hide();
        return;
    }

    QColor background(0, 0, 0);
    // Settings outside 0 to 100 mean fully transparent or fully opaque.
    background.setAlphaF(qBound(0, config->backgroundAlpha(), 100) / 100.0);
    const QString backgroundName = background.name(QColor::HexArgb);
    // With the mouse inside, the strip sits above the text, so the view rounds only its bottom
    // corners.
    if (m_MouseIn) {
        ui->tb_main->setStyleSheet(mouseInsideStyleSheet.arg(backgroundName, textColor));
        if (ui->view_title->isHidden())
            ui->view_title->show();
    } else {
        ui->tb_main->setStyleSheet(plainBackgroundStyleSheet.arg(backgroundName, textColor));
        ui->view_title->hide();
    }
    ui->view_title->setStyleSheet(titleBarStyleSheet.arg(QStringLiteral("#15191d")));
    m_ClearButton->show();
    ui->tb_main->verticalScrollBar()->show();
}

void TranslationMiniWindow::placeStatusIndicator()
{
    // It floats whenever the mouse is outside, whether or not the background is hidden. Nothing
    // changes if it is already placed that way.
    const bool floating = !m_MouseIn;
    if (m_StatusIndicator->isFloating() == floating)
        return;
    if (floating) {
        // The title strip's band stays empty (and transparent) while the strip is hidden.
        ui->horizontalLayout->removeWidget(m_StatusIndicator);
        m_StatusIndicator->setParent(ui->view_title_area);
        m_StatusIndicator->setFloating(true);
        // Centred in the band's minimum height, for example a band of 40 and an indicator of 22
        // gives y = 9.
        m_StatusIndicator->move(floatingStatusLeft,
                                (ui->view_title_area->minimumHeight() - m_StatusIndicator->height()) / 2);
        m_StatusIndicator->raise();
    } else {
        m_StatusIndicator->setFloating(false);
        m_StatusIndicator->setParent(ui->view_title);
        // Put back just right of the window title.
        ui->horizontalLayout->insertWidget(ui->horizontalLayout->indexOf(ui->label_title) + 1,
                                           m_StatusIndicator);
    }
    // Moved to another parent, it is hidden until told otherwise.
    m_StatusIndicator->updateVisibility();
}

bool TranslationMiniWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Only Enter on the text view is taken here. The Leave that clears m_MouseIn is handled by
    // event() on the window itself.
    if (watched == ui->tb_main && event->type() == QEvent::Enter) {
        m_MouseIn = true;
        updateBackgroundStyle();
        return true;
    }
    return TranslationWindow::eventFilter(watched, event);
}

bool TranslationMiniWindow::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            // The press point inside the window is kept, and each move puts the window so that
            // point stays under the cursor. Example: cursor at (500, 300) with a press at (40, 10)
            // moves the window to (460, 290).
            m_PressX = int(mouse->windowPos().x());
            m_PressY = int(mouse->windowPos().y());
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        // Cleared on release, so later moves without a press do not drag.
        m_PressX = -1;
        m_PressY = -1;
        break;
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (m_PressX > 0 && m_PressY > 0 && (mouse->buttons() & Qt::LeftButton)) {
            window()->move(mouse->globalPos() - QPoint(m_PressX, m_PressY));
            return true;
        }
        break;
    }
    case QEvent::Leave:
        // While the language popup is open the mouse is taken to be inside.
        if (m_LanguagePopup->isHidden()) {
            m_MouseIn = false;
            updateBackgroundStyle();
        }
        break;
    default:
        break;
    }
    return TranslationWindow::event(event);
}
