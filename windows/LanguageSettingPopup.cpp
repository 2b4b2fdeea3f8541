/*
 * Shows a frameless popup of language pairs in which making a row current stores that pair as the
 * translation language. The list holds the fixed pairs first, then the pairs chosen through the
 * other-pair dialog, which are read from the configuration at start and capped as new ones arrive.
 * Each row is a custom item carrying its codes and a form widget whose radio button mirrors the
 * current row. Rows the configured translation service does not support are disabled and greyed,
 * and are checked again whenever the service settings change. The footer button hides the popup
 * and then runs the chooser, whose result goes through choosePair.
 */
#include "LanguageSettingPopup.h"

#include "ConfigManager.h"
#include "LanguagePairList.h"
#include "OtherPairDialog.h"
#include "PlatformWindow.h"
#include "TranslationProvider.h"
#include "TranslationProviders.h"
#include "ui_LanguageSettingItem.h"

#include <QEvent>
#include <QIcon>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString popupStyleSheet = QStringLiteral(
    "QWidget{background: #292f37;border-radius: 8px;} QLabel{font-size: 14px;font-family: PingFangSC, "
    "PingFangSC-Regular;font-weight: 400;color: #eaeaec;}");

const QString popupScrollBarStyleSheet = QStringLiteral(
    "QScrollBar:vertical {              background:transparent;              border:0px solid transparent;   "
    "    border-radius:5px;    width:10px;padding-top:1px;   }                                              "
    "                   /* 滑动块设置 */                 QScrollBar::handle:vertical {      background: "
    "#56595e;             border-radius: 5px;          }                                "
    "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;border-radius:5px;}"
    "QScrollBar::add-line:vertical{border: none;background: none;}QScrollBar::sub-line:vertical{border: "
    "none;background: none;}");

// The offered pairs as indices into the language table, in list order.
const int languagePairs[][2] = {
    {0, 1}, {1, 0}, {0, 3}, {0, 4}, {0, 5}, {0, 2}, {0, 6}, {0, 7}, {0, 8}, {0, 9}, {0, 10}, {0, 11},
};

// The number of fixed rows; every row from this index on is a chosen pair.
constexpr int kFixedPairs = int(sizeof(languagePairs) / sizeof(languagePairs[0]));

// Linear search by codes. The cast holds because every row is added through addLanguageItem.
LanguageSettingPopup::ListWidgetItem *findPair(QListWidget *list, const QString &from, const QString &to)
{
    for (int row = 0; row < list->count(); ++row) {
        auto *item = static_cast<LanguageSettingPopup::ListWidgetItem *>(list->item(row));
        if (item->m_FromCode == from && item->m_ToCode == to)
            return item;
    }
    return nullptr;
}

} // namespace

// The row widget is created with the list as parent but only shows in the row once addLanguageItem
// hands it to setItemWidget; ui is owned here and freed in the destructor.
LanguageSettingPopup::ListWidgetItem::ListWidgetItem(const QString &fromCode, const QString &fromName,
                                                     const QString &toCode, const QString &toName,
                                                     QListWidget *list)
    : QListWidgetItem(list)
    , m_FromCode(fromCode)
    , m_FromName(fromName)
    , m_ToCode(toCode)
    , m_ToName(toName)
    , m_ItemWidget(new QWidget(list))
    , ui(new Ui::LanguageSettingItem)
{
    setSizeHint(QSize(107, 38));
    ui->setupUi(m_ItemWidget);
    ui->label_from->setText(m_FromName);
    ui->label_to->setText(m_ToName);
    // Through QIcon, which finds the @2x file for a 2x screen; the form's plain QPixmap never does.
    const QPixmap arrow = ui->label_2->pixmap(Qt::ReturnByValue);
    ui->label_2->setPixmap(QIcon(QStringLiteral(":/images/icon_right_arrow.png")).pixmap(arrow.size()));
    // The check mark shows the current entry only: a click on it selects the entry like a click
    // anywhere else on the row, instead of checking a pair that is not stored.
    ui->radioButton->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui->radioButton->setFocusPolicy(Qt::NoFocus);
}

LanguageSettingPopup::ListWidgetItem::~ListWidgetItem()
{
    delete ui;
}

LanguageSettingPopup::LanguageSettingPopup(QWidget *parent)
    : QWidget(parent)
{
    // As a Qt::Popup the window closes on a click outside it.
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    resize(137, 141);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(popupStyleSheet);

    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 6, 0, 6);
    m_ListWidget = new LanguagePairList(tr("其他语言对…"), this);
    initList();
    connect(m_ListWidget->footer(), &QPushButton::clicked, this, [this] {
        // The popup closes first; the chooser opens once it has.
        hide();
        // Queued so the dialog's modal loop starts from the event loop rather than inside the
        // button's click handler.
        QTimer::singleShot(0, this, &LanguageSettingPopup::openOtherPairChooser);
    });
    connect(ConfigManager::instance(), &ConfigManager::sig_ServiceSettingsChanged, this,
            &LanguageSettingPopup::updateAvailability);
    layout->addWidget(m_ListWidget);
    setLayout(layout);
}

LanguageSettingPopup::~LanguageSettingPopup()
{
    // The list outlives this part of the popup while the children are deleted.
    m_ListWidget->disconnect(this);
}

void LanguageSettingPopup::initList()
{
    m_ListWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_ListWidget->verticalScrollBar()->setStyleSheet(popupScrollBarStyleSheet);
    connect(m_ListWidget, &QListWidget::currentItemChanged, this,
            &LanguageSettingPopup::onCurrentItemChanged);

    const LanguageTable &table = languageTable();
    for (const auto &pair : languagePairs)
        addLanguageItem(table.at(pair[0]), table.at(pair[1]));
    // The pairs chosen with "Other pair…", oldest first.
    const auto entryOf = [&table](const QString &code) {
        for (const LanguageEntry &entry : table) {
            if (entry.first == code)
                return entry;
        }
        return LanguageEntry();
    };
    const QList<QPair<QString, QString>> recent = ConfigManager::instance()->recentLanguagePairs();
    // Walks the stored pairs backwards, so the last stored pair lands on the first chosen row. A
    // pair with a code missing from the table gets an empty entry and is skipped, as is one
    // already listed, a fixed pair included.
    for (int i = recent.size() - 1; i >= 0; --i) {
        const LanguageEntry from = entryOf(recent.at(i).first);
        const LanguageEntry to = entryOf(recent.at(i).second);
        if (!from.first.isEmpty() && !to.first.isEmpty() && !findPair(m_ListWidget, from.first, to.first))
            addLanguageItem(from, to);
    }
    updateAvailability();
    // Selecting the first pair stores it: every popup starts on Chinese to English.
    m_ListWidget->setCurrentRow(0);
}

LanguageSettingPopup::ListWidgetItem *LanguageSettingPopup::addLanguageItem(const LanguageEntry &from,
                                                                            const LanguageEntry &to)
{
    auto *item = new ListWidgetItem(from.first, from.second, to.first, to.second, m_ListWidget);
    m_ListWidget->setItemWidget(item, item->m_ItemWidget);
    return item;
}

// Runs for clicks and for setCurrentRow or setCurrentItem alike, so each change of current row
// also writes the pair to the configuration. A null current, as when the list empties, changes
// nothing.
void LanguageSettingPopup::onCurrentItemChanged(QListWidgetItem *current, QListWidgetItem *previous)
{
    if (!current)
        return;
    auto *currentItem = static_cast<ListWidgetItem *>(current);
    currentItem->ui->radioButton->setChecked(true);
    ConfigManager::instance()->setTranslationLanguage(currentItem->m_FromCode, currentItem->m_ToCode);
    if (previous)
        static_cast<ListWidgetItem *>(previous)->ui->radioButton->setChecked(false);
}

// Builds a provider from the current service settings and asks it about each row. A row whose
// widget already has the wanted state is skipped; otherwise the enabled and selectable flags are
// set or cleared together, so the user cannot pick an unsupported row, and its labels are greyed
// with a tooltip saying why.
void LanguageSettingPopup::updateAvailability()
{
    const std::unique_ptr<TranslationProvider> provider =
        TranslationProviders::create(ConfigManager::instance()->serviceSettings());
    for (int row = 0; row < m_ListWidget->count(); ++row) {
        auto *item = static_cast<ListWidgetItem *>(m_ListWidget->item(row));
        const bool available = provider->supports(item->m_FromCode, item->m_ToCode);
        if (available == item->m_ItemWidget->isEnabled())
            continue;
        item->setFlags(available ? item->flags() | Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                 : item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        item->m_ItemWidget->setEnabled(available);
        item->m_ItemWidget->setStyleSheet(available ? QString() : QStringLiteral("QLabel{color: #6b6f76;}"));
        item->m_ItemWidget->setToolTip(available ? QString() : tr("所选的翻译服务不翻译这一对语言"));
    }
}

// Selects the pair, adding a row when the list lacks it; codes absent from the language table
// leave everything as it was. A new row goes to the end, and past the cap the row at kFixedPairs,
// the oldest chosen pair, is taken out and deleted: with 12 fixed rows and five chosen ones, a
// sixth makes 18 rows, so row 12 goes and 17 remain.
void LanguageSettingPopup::choosePair(const QString &from, const QString &to)
{
    ListWidgetItem *item = findPair(m_ListWidget, from, to);
    if (!item) {
        LanguageEntry fromEntry;
        LanguageEntry toEntry;
        for (const LanguageEntry &entry : languageTable()) {
            if (entry.first == from)
                fromEntry = entry;
            if (entry.first == to)
                toEntry = entry;
        }
        if (fromEntry.first.isEmpty() || toEntry.first.isEmpty())
            return;
        item = addLanguageItem(fromEntry, toEntry);
        // Five chosen pairs at most: the oldest goes.
        while (m_ListWidget->count() > kFixedPairs + ConfigManager::kRecentPairs)
            delete m_ListWidget->takeItem(kFixedPairs);
        updateAvailability();
    }
    // Only chosen rows are recorded as recent; picking a fixed pair in the dialog just selects it.
    // An existing chosen row keeps its place in the list.
    if (row(item) >= kFixedPairs)
        ConfigManager::instance()->addRecentLanguagePair(from, to);
    // Making it current runs onCurrentItemChanged, which stores the pair.
    m_ListWidget->setCurrentItem(item);
    m_ListWidget->scrollToItem(item);
}

int LanguageSettingPopup::row(QListWidgetItem *item) const
{
    return m_ListWidget->row(item);
}

// The provider lives until the function returns, past the dialog it is handed to. The dialog runs
// its own event loop, in which the popup may be deleted; the QPointer is then null and the result
// is dropped. The dialog's parent is the popup's parent, as the popup itself is hidden by now.
void LanguageSettingPopup::openOtherPairChooser()
{
    const std::unique_ptr<TranslationProvider> provider =
        TranslationProviders::create(ConfigManager::instance()->serviceSettings());
    const QPointer<LanguageSettingPopup> self(this);
    OtherPairDialog dialog(*provider, ConfigManager::instance()->translationFrom(),
                           ConfigManager::instance()->translationTo(), parentWidget());
    if (dialog.exec() == QDialog::Accepted && self)
        choosePair(dialog.from(), dialog.to());
}

bool LanguageSettingPopup::event(QEvent *event)
{
    // WinIdChange arrives when the popup gets a native window. The static flag is shared by every
    // popup instance, so only the first one to get a window clears the shadow.
    if (event->type() == QEvent::WinIdChange) {
        // The shadow belongs to the window class that all popups share: clearing it once is enough.
        static bool dropShadowCleared = false;
        if (!dropShadowCleared) {
            dropShadowCleared = true;
            PlatformWindow::clearPopupDropShadow(this);
        }
    }
    return QWidget::event(event);
}

void LanguageSettingPopup::paintEvent(QPaintEvent *event)
{
    // The list and its entries paint everything; the popup itself stays see-through.
    Q_UNUSED(event)
}
