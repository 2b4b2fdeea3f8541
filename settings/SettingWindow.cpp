/*
 * Shows the frameless settings window: a menu list on the left whose rows select pages of a
 * stacked widget (row number equals page index), with caption, voice and service pages. Each menu
 * entry is a ListWidgetItem carrying its own widget with icon and text, restyled by
 * onCurrentItemChanged() when the selection moves. The title bar is watched by an event filter
 * that drags the window, and paintEvent() draws the rounded, bordered background from the style
 * sheet on a translucent window.
 */
#include "SettingWindow.h"

#include "CaptionSettingWidget.h"
#include "ServiceSettingWidget.h"
#include "VoiceSettingWidget.h"
#include "ui_SettingWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

namespace {

// Menu rows, equal to the indexes of their pages in the stack.
constexpr int kServiceRow = 2;

const QString kWindowStyle = QStringLiteral(
    "QWidget#SettingWindow{background: #ffffff;border: 1px solid #e0e0e0;border-radius: "
    "9px;}QWidget#line{background:#f2f2f2;}QListView{background:transparent;border:0px;}QToolButton{"
    "background:transparent;}");
const QString kItemNormalStyle =
    QStringLiteral("QWidget#ItemView{background:#ffffff;}QLabel{color:#474c59;font-size: 14px;}");
const QString kItemCurrentStyle =
    QStringLiteral("QWidget#ItemView{background:#f1f7ff;}QLabel{color:#0074ff;font-size: 14px;}");

} // namespace

SettingWindow::ListWidgetItem::ListWidgetItem(const QString &text, const QPixmap &selectedIcon,
                                              const QPixmap &normalIcon, QListWidget *list)
    : QListWidgetItem(list)
    , m_ItemWidget(new QWidget)
    , m_Text(text)
    , m_SelectedIcon(selectedIcon)
    , m_NormalIcon(normalIcon)
    , m_IconLabel(new QLabel(m_ItemWidget))
    , m_TextLabel(new QLabel(m_Text, m_ItemWidget))
{
    m_ItemWidget->setObjectName(QStringLiteral("ItemView"));
    auto *layout = new QHBoxLayout(m_ItemWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Stretches on both sides keep the icon and text centred in the row.
    layout->addStretch(1);
    m_IconLabel->setFixedSize(20, 20);
    m_IconLabel->setScaledContents(true);
    layout->addWidget(m_IconLabel);
    layout->addSpacing(10);
    layout->addWidget(m_TextLabel);
    layout->addStretch(1);
    // Only the height counts; the list lays the row out across its full width.
    setSizeHint(QSize(0, 50));
    setCurrentLook(false);
}

void SettingWindow::ListWidgetItem::setCurrentLook(bool current)
{
    m_IconLabel->setPixmap(current ? m_SelectedIcon : m_NormalIcon);
    m_ItemWidget->setStyleSheet(current ? kItemCurrentStyle : kItemNormalStyle);
}

SettingWindow::SettingWindow(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::SettingWindow)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Closing destroys the window and, with it, its pages.
    setAttribute(Qt::WA_DeleteOnClose);
    // Keeps the area outside the rounded border transparent; paintEvent() draws the visible
    // background.
    setAttribute(Qt::WA_TranslucentBackground);
    ui->setupUi(this);
    setStyleSheet(kWindowStyle);

    // Menu entries are added before pages so that the row order and the page order, both fixed by
    // the order of these calls, line up.
    initMenu();
    // The first page added becomes the one shown.
    ui->stackedWidget->addWidget(new CaptionSettingWidget(this));
    ui->stackedWidget->addWidget(new VoiceSettingWidget(this));
    ui->stackedWidget->addWidget(new ServiceSettingWidget(this));

    connect(ui->btn_close_window, &QToolButton::clicked, this, &QWidget::close);
    connect(ui->listview_menu, &QListWidget::currentItemChanged, this, &SettingWindow::onCurrentItemChanged);
    // Title bar presses and moves are handled in eventFilter(), the only way to move a frameless
    // window.
    ui->title_view->installEventFilter(this);
}

SettingWindow::~SettingWindow()
{
    delete ui;
}

void SettingWindow::initMenu()
{
    addMenuItem(tr("字幕设置"), QPixmap(QStringLiteral(":/images/icon_caption_setting_select.png")),
                QPixmap(QStringLiteral(":/images/icon_caption_setting.png")), ui->listview_menu);
    addMenuItem(tr("音频设置"), QPixmap(QStringLiteral(":/images/icon_voice_setting_select.png")),
                QPixmap(QStringLiteral(":/images/icon_voice_setting.png")), ui->listview_menu);
    addMenuItem(tr("服务设置"), QPixmap(QStringLiteral(":/images/icon_service_setting_select.png")),
                QPixmap(QStringLiteral(":/images/icon_service_setting.png")), ui->listview_menu);
}

void SettingWindow::showServicePage()
{
    // The selection handler restyles the entries and switches the page.
    ui->listview_menu->setCurrentRow(kServiceRow);
}

void SettingWindow::addMenuItem(const QString &text, const QPixmap &selectedIcon, const QPixmap &normalIcon,
                                QListWidget *list)
{
    // The entry appends itself as the list's last row; the list takes its widget.
    auto *item = new ListWidgetItem(text, selectedIcon, normalIcon, list);
    list->setItemWidget(item, item->m_ItemWidget);
}

void SettingWindow::onCurrentItemChanged(QListWidgetItem *current, QListWidgetItem *previous)
{
    // Every item in the list was made by addMenuItem(), so the casts to ListWidgetItem hold;
    // previous is null on the first selection.
    if (previous)
        static_cast<ListWidgetItem *>(previous)->setCurrentLook(false);
    if (!current)
        return;
    static_cast<ListWidgetItem *>(current)->setCurrentLook(true);
    // Works because menu rows and stack pages were added in the same order.
    ui->stackedWidget->setCurrentIndex(ui->listview_menu->currentRow());
}

bool SettingWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != ui->title_view)
        return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            // Keeps the cursor's distance from the window's corner, so the window moves with the
            // cursor rather than jumping its corner to it.
            m_DragOffset = mouse->globalPos() - pos();
            return true;
        }
        break;
    }
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Only moves while a drag is in progress (offset positive) and only the left button is
        // held.
        if (m_DragOffset.x() > 0 && mouse->buttons() == Qt::LeftButton) {
            move(mouse->globalPos() - m_DragOffset);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            // (-1, -1) marks that no drag is in progress, which stops further moves until the next
            // press.
            m_DragOffset = QPoint(-1, -1);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void SettingWindow::paintEvent(QPaintEvent *event)
{
    // Lets the window's own style-sheet rule draw the white rounded background and its border;
    // outside the border the window stays transparent.
    QStyleOption option;
    // A plain QWidget subclass draws no style-sheet background by itself; drawing PE_Widget with
    // the widget's own style options applies the #SettingWindow rule.
    option.initFrom(this);
    {
        // The painter is closed before the base class paints, so two painters are never open on
        // the widget at once.
        QPainter painter(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    }
    QWidget::paintEvent(event);
}
