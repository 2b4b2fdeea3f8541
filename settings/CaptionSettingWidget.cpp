/*
 * Builds the caption settings page. The designer form's controls are filled from ConfigManager and
 * only then wired, so each change is stored at once. The transcript controls are added as a child
 * widget placed by hand beside the text size box. Event filters on the text size label and box,
 * and the page's own resize, keep that widget placed as the form's layout moves them. Deleting
 * transcripts asks in one message box and reports a failure in a second.
 */
#include "CaptionSettingWidget.h"

#include "ComboBoxStyle.h"
#include "ConfigManager.h"
#include "TranscriptStore.h"
#include "ui_CaptionSettingWidget.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyledItemDelegate>

#include <utility>
#include <vector>

namespace {

// Compared by value in paintEvent: the white swatch alone gets a grey rim and the blue mark, every
// other swatch a borderless disc and the other mark.
const QColor kWhite(Qt::white);

const QString kTranscriptLabelStyle =
    QStringLiteral("QLabel{font-size: 14px;font-family: PingFangSC, PingFangSC-Regular;font-weight: 400;"
                   "text-align: left;color: #181e33;}");
const QString kTranscriptSwitchStyle =
    QStringLiteral("QCheckBox::indicator:unchecked {image: url(:/images/icon_switcher_off.png);}"
                   "QCheckBox::indicator:checked {image: url(:/images/icon_switcher_on.png);}");
const QString kDeleteTranscriptsStyle =
    QStringLiteral("QPushButton{border:none;background:transparent;font-size: 13px;font-family: PingFangSC, "
                   "PingFangSC-Regular;font-weight: 400;color: #0074ff;text-align: right;}"
                   "QPushButton:pressed{color: #005fd1;}");

} // namespace

CaptionSettingWidget::ColorRadioButton::ColorRadioButton(const QColor &color, QWidget *parent)
    : QRadioButton(parent)
    , m_Color(color)
{}

void CaptionSettingWidget::ColorRadioButton::paintEvent(QPaintEvent *event)
{
    // Everything is drawn here; the radio button's own indicator and text are never painted.
    Q_UNUSED(event)
    const bool white = m_Color == kWhite;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QBrush(m_Color, Qt::SolidPattern));
    if (white)
        painter.setPen(QPen(QColor(0xd1, 0xd1, 0xd1), 1));
    else
        painter.setPen(QColor(Qt::transparent));
    // Inset by one pixel on each side so the 1-pixel rim stays inside the widget; for a 24×24
    // swatch the disc spans x and y from 1 to 22.
    painter.drawEllipse(QRect(1, 1, width() - 2, height() - 2));

    if (isChecked()) {
        const QPixmap mark(white ? QStringLiteral(":/images/icon_color_select_blue.png")
                                 : QStringLiteral(":/images/icon_color_select.png"));
        // Centred: for example a 12-pixel mark on a 24-pixel button is drawn at (24 - 12) / 2 = 6.
        painter.drawPixmap((width() - mark.width()) / 2, (height() - mark.height()) / 2, mark);
    }
}

// Every point counts as on the button, so a click on the transparent corners outside the disc
// still selects the swatch.
bool CaptionSettingWidget::ColorRadioButton::hitButton(const QPoint &pos) const
{
    Q_UNUSED(pos)
    return true;
}

CaptionSettingWidget::CaptionSettingWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::CaptionSettingWidget)
{
    ui->setupUi(this);
    // With a QStyledItemDelegate the drop-down's items follow the style sheet's
    // QAbstractItemView::item rules.
    ui->combo_text_size->setItemDelegate(new QStyledItemDelegate(this));
    ui->combo_text_size->setStyleSheet(settingsComboBoxStyleSheet());

    initSettings();

    // Connected after the stored values are shown, so that showing them writes nothing back.
    ConfigManager *config = ConfigManager::instance();
    connect(ui->cb_hide_backgroud, &QCheckBox::stateChanged, this,
            [config](int state) { config->setHideBackground(state == Qt::Checked); });
    connect(ui->slide_backgroud_alpha, &QSlider::valueChanged, this, [this, config](int value) {
        ui->label_backaroud_alpha->setText(QStringLiteral("%1%").arg(value));
        config->setBackgroundAlpha(value);
    });
    // Stores the item's user data, a point size from initSettings() between 20 and 36, not its
    // index.
    connect(ui->combo_text_size, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this, config] { config->setTextSize(ui->combo_text_size->currentData(Qt::UserRole).toInt()); });

    initTranscripts();
}

void CaptionSettingWidget::initTranscripts()
{
    // A direct child of the page, outside its layout: placeTranscripts() alone sets its geometry.
    m_TranscriptsView = new QWidget(this);
    m_TranscriptsView->setObjectName(QStringLiteral("view_transcripts"));
    auto *label = new QLabel(tr("保存字幕记录"), m_TranscriptsView);
    label->setObjectName(QStringLiteral("label_keep_transcripts"));
    label->setStyleSheet(kTranscriptLabelStyle);
    m_KeepTranscripts = new QCheckBox(m_TranscriptsView);
    m_KeepTranscripts->setObjectName(QStringLiteral("cb_keep_transcripts"));
    m_KeepTranscripts->setFixedSize(34, 20);
    m_KeepTranscripts->setIconSize(QSize(34, 20));
    m_KeepTranscripts->setStyleSheet(kTranscriptSwitchStyle);
    m_KeepTranscripts->setToolTip(tr("开启后，每次运行的原文与译文保存在本机，可从主窗口导出"));
    // Set before the toggled connection below, so showing the stored value writes nothing back.
    m_KeepTranscripts->setChecked(ConfigManager::instance()->keepTranscripts());
    m_DeleteTranscripts = new QPushButton(tr("删除全部字幕记录…"), m_TranscriptsView);
    m_DeleteTranscripts->setObjectName(QStringLiteral("btn_delete_transcripts"));
    m_DeleteTranscripts->setStyleSheet(kDeleteTranscriptsStyle);
    m_DeleteTranscripts->setCursor(Qt::PointingHandCursor);

    auto *layout = new QGridLayout(m_TranscriptsView);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(10);
    layout->addWidget(label, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_KeepTranscripts, 0, 1);
    layout->addWidget(m_DeleteTranscripts, 1, 0, 1, 2, Qt::AlignRight | Qt::AlignVCenter);

    connect(m_KeepTranscripts, &QCheckBox::toggled, this,
            [](bool checked) { ConfigManager::instance()->setKeepTranscripts(checked); });
    // Keeps the switch in step when the setting changes elsewhere; setChecked with the value the
    // box already has emits no toggled, so this does not loop back.
    connect(ConfigManager::instance(), &ConfigManager::sig_KeepTranscriptsChanged, m_KeepTranscripts,
            &QCheckBox::setChecked);
    connect(m_DeleteTranscripts, &QPushButton::clicked, this, [this] { deleteAllTranscripts(); });

    // The text size's label and box are placed by the page's layout; the controls follow them.
    ui->label_6->installEventFilter(this);
    ui->combo_text_size->installEventFilter(this);
    // Placed once now; the filters and resizeEvent place it again whenever its anchors move.
    placeTranscripts();
}

void CaptionSettingWidget::placeTranscripts()
{
    // The page's right margin, but at least 10 pixels in: a page 600 wide with a margin of 8 gives
    // 590.
    const int right = width() - qMax(layout()->contentsMargins().right(), 10);
    const int top = ui->label_6->geometry().top();
    // The lower of the box's bottom and the view's preferred height measured from the label's top,
    // so both of the view's rows fit.
    const int bottom =
        qMax(ui->combo_text_size->geometry().bottom(), top + m_TranscriptsView->sizeHint().height());
    // Twenty pixels right of the text size box: with its right edge at 300 and the page above, the
    // view spans x 320 to 590.
    const int left = ui->combo_text_size->geometry().right() + 20;
    m_TranscriptsView->setGeometry(QRect(QPoint(left, top), QPoint(right, bottom)));
}

bool CaptionSettingWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Only moves and resizes of the two anchors matter; every event still goes on to the base
    // filter, so the watched widgets still receive it.
    if ((watched == ui->label_6 || watched == ui->combo_text_size) &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeTranscripts();
    return QWidget::eventFilter(watched, event);
}

void CaptionSettingWidget::resizeEvent(QResizeEvent *event)
{
    // The base handler runs first, then the view is placed from the new width.
    QWidget::resizeEvent(event);
    placeTranscripts();
}

void CaptionSettingWidget::deleteAllTranscripts()
{
    // Shown with open() rather than exec(), so no nested event loop runs; WA_DeleteOnClose frees
    // the box once it closes.
    auto *box = new QMessageBox(QMessageBox::Question, tr("删除全部字幕记录"),
                                tr("删除保存在本机的全部字幕记录？删除后无法恢复。"),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("transcriptDeleteAllQuestion"));
    // With No as the default, pressing Enter deletes nothing.
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this](int result) {
        if (result != QMessageBox::Yes)
            return;
        QString error;
        // On success nothing more is shown; on failure the store's error text is shown as it is,
        // in a second box that frees itself.
        if (TranscriptStore::deleteAll(TranscriptStore::defaultFilePath(), &error))
            return;
        auto *failed =
            new QMessageBox(QMessageBox::Warning, tr("删除全部字幕记录"), error, QMessageBox::Ok, this);
        failed->setAttribute(Qt::WA_DeleteOnClose);
        failed->open();
    });
    box->open();
}

CaptionSettingWidget::~CaptionSettingWidget()
{
    delete ui;
}

void CaptionSettingWidget::initSettings()
{
    ConfigManager *config = ConfigManager::instance();

    // Each item's user data holds its point size. Adding the first item selects it, so a stored
    // size outside these five leaves the box on the first item without storing it, since
    // currentIndexChanged is not connected yet.
    const std::vector<std::pair<QString, int>> sizes = {{tr("Extra small"), 20},
                                                        {tr("Small"), 24},
                                                        {tr("Medium(default)"), 28},
                                                        {tr("Big"), 32},
                                                        {tr("Plus"), 36}};
    // A stored colour outside this palette leaves every swatch unchecked.
    const std::vector<QColor> colors = {kWhite, QColor(0x59, 0x9c, 0xff), QColor(0x59, 0xff, 0xdc),
                                        QColor(0xff, 0xe3, 0xb6), QColor(0xe1, 0x8a, 0xff)};

    for (const auto &size : sizes) {
        ui->combo_text_size->addItem(size.first, size.second);
        if (size.second == config->textSize())
            ui->combo_text_size->setCurrentIndex(ui->combo_text_size->count() - 1);
    }

    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    for (const QColor &color : colors) {
        // All swatches end up with one parent once view_text_colors takes the layout, so as
        // auto-exclusive radio buttons, checking one unchecks the one before.
        auto *button = new ColorRadioButton(color, this);
        button->setFixedSize(24, 24);
        button->setIconSize(QSize(24, 24));
        // Connected before the matching swatch is checked: opening the page stores the stored
        // palette colour once more.
        connect(button, &QRadioButton::toggled, this, [config, color](bool checked) {
            if (checked)
                config->setTextColor(color);
        });
        layout->addWidget(button);
        if (color == config->textColor())
            button->setChecked(true);
    }
    ui->view_text_colors->setLayout(layout);

    // stateChanged is connected only later in the constructor, so this stores nothing.
    if (config->hideBackground())
        ui->cb_hide_backgroud->setChecked(true);
    // The label is set here too, because the slider's valueChanged handler that updates it is
    // connected only after this runs.
    ui->slide_backgroud_alpha->setValue(config->backgroundAlpha());
    ui->label_backaroud_alpha->setText(QStringLiteral("%1%").arg(config->backgroundAlpha()));
}
