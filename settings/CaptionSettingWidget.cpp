#include "CaptionSettingWidget.h"

#include "ConfigManager.h"
#include "ui_CaptionSettingWidget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <utility>
#include <vector>

namespace {

const QString kSizeComboStyle = QStringLiteral(
    "QComboBox::indicator{\timage: url(:/images/icon_down_arrow.png);}QComboBox{border: 1px solid "
    "#d4d6d9;border-radius: 2px;background-color:white;font-size: 14px;font-family: PingFangSC, "
    "PingFangSC-Regular;font-weight: 400;text-align: left;color: #131b26;line-height: 20px;}/* "
    "下拉列表里的颜色 */QComboBox QAbstractItemView {border:none;outline: 0px; }QComboBox "
    "QAbstractItemView::item {color:#474c59;border:none;min-height: 40px;}QComboBox "
    "QAbstractItemView::item:selected {color:#0074ff;background-color:#f0f6ff;}");

const QColor kWhite(Qt::white);

} // namespace

CaptionSettingWidget::ColorRadioButton::ColorRadioButton(const QColor &color, QWidget *parent)
    : QRadioButton(parent)
    , m_Color(color)
{}

void CaptionSettingWidget::ColorRadioButton::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    const bool white = m_Color == kWhite;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QBrush(m_Color, Qt::SolidPattern));
    if (white)
        painter.setPen(QPen(QColor(0xd1, 0xd1, 0xd1), 1));
    else
        painter.setPen(QColor(Qt::transparent));
    painter.drawEllipse(QRect(1, 1, width() - 2, height() - 2));

    if (isChecked()) {
        const QPixmap mark(white ? QStringLiteral(":/images/icon_color_select_blue.png")
                                 : QStringLiteral(":/images/icon_color_select.png"));
        painter.drawPixmap((width() - mark.width()) / 2, (height() - mark.height()) / 2, mark);
    }
}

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
    ui->combo_text_size->setItemDelegate(new QStyledItemDelegate(this));
    ui->combo_text_size->setStyleSheet(kSizeComboStyle);

    initSettings();

    // Connected after the stored values are shown, so that showing them writes nothing back.
    ConfigManager *config = ConfigManager::instance();
    connect(ui->cb_hide_backgroud, &QCheckBox::stateChanged, this,
            [config](int state) { config->setHideBackground(state == Qt::Checked); });
    connect(ui->slide_backgroud_alpha, &QSlider::valueChanged, this, [this, config](int value) {
        ui->label_backaroud_alpha->setText(QStringLiteral("%1%").arg(value));
        config->setBackgroundAlpha(value);
    });
    connect(ui->combo_text_size, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this, config] { config->setTextSize(ui->combo_text_size->currentData(Qt::UserRole).toInt()); });
}

CaptionSettingWidget::~CaptionSettingWidget()
{
    delete ui;
}

void CaptionSettingWidget::initSettings()
{
    ConfigManager *config = ConfigManager::instance();

    const std::vector<std::pair<QString, int>> sizes = {{tr("Extra small"), 20},
                                                        {tr("Small"), 24},
                                                        {tr("Medium(default)"), 28},
                                                        {tr("Big"), 32},
                                                        {tr("Plus"), 36}};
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

    if (config->hideBackground())
        ui->cb_hide_backgroud->setChecked(true);
    ui->slide_backgroud_alpha->setValue(config->backgroundAlpha());
    ui->label_backaroud_alpha->setText(QStringLiteral("%1%").arg(config->backgroundAlpha()));
}
