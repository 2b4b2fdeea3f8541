/*
 * Tests CaptionSettingWidget, the caption page of the settings window: its labels in both
 * interface languages, its layout, sizes and style sheets, and the values its controls show when
 * the page opens. The write tests change each control and check the stored value through
 * configOnDisk and ConfigManager, and count sig_ConfigUpdate emissions. The swatches tests find
 * the colour swatches through the layout of "view_text_colors", click them and render them to an
 * image to check their pixels. init restores the stored values and the Chinese interface before
 * each test, and a sound server that cannot be reached is started once for the whole case. The
 * transcript tests drive the keep switch and the delete-all question against a TranscriptStore
 * file.
 */
#include "CaptionSettingWidget.h"
#include "ComboBoxStyle.h"
#include "ConfigManager.h"
#include "PulseAudioServer.h"
#include "SettingsTestSupport.h"
#include "TestMain.h"
#include "TranscriptStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStyledItemDelegate>

namespace {

// Walks the layout items in order and takes every item's widget to be a swatch; with no view or
// layout it returns an empty list, so a later count check fails instead of crashing.
QList<CaptionSettingWidget::ColorRadioButton *> swatches(CaptionSettingWidget &page)
{
    QList<CaptionSettingWidget::ColorRadioButton *> buttons;
    QWidget *view = page.findChild<QWidget *>(QStringLiteral("view_text_colors"));
    for (int i = 0; view && view->layout() && i < view->layout()->count(); ++i)
        buttons.append(
            static_cast<CaptionSettingWidget::ColorRadioButton *>(view->layout()->itemAt(i)->widget()));
    return buttons;
}

// Names of all checked swatches; more than one name means the page checked several swatches at
// once.
QStringList checkedColors(CaptionSettingWidget &page)
{
    QStringList names;
    for (auto *button : swatches(page)) {
        if (button->isChecked())
            names.append(button->color().name());
    }
    return names;
}

// The widget's own painting on a transparent canvas (no parent background).
QImage paint(QWidget *widget)
{
    // The image is painted premultiplied and then converted to ARGB32, so pixel() returns straight
    // colour values that can be compared with QColor.
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground leaves out the widget's background fill.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Colour channels within a rounding error (antialiased edges are stored premultiplied).
bool near(QRgb pixel, const QColor &color)
{
    // Each channel may differ by up to 3 and alpha is ignored: 0x59 against 0x5b passes, against
    // 0x5d it fails.
    return qAbs(qRed(pixel) - color.red()) <= 3 && qAbs(qGreen(pixel) - color.green()) <= 3 &&
           qAbs(qBlue(pixel) - color.blue()) <= 3;
}

// The colours in the order the swatches are laid out; white is first and is the colour init
// stores.
const QStringList kPalette = {QStringLiteral("#ffffff"), QStringLiteral("#599cff"), QStringLiteral("#59ffdc"),
                              QStringLiteral("#ffe3b6"), QStringLiteral("#e18aff")};

} // namespace

// The caption page of the settings window.
class TestCaptionSettingWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void form_data();
    void form();
    void styleSheets();
    void sizeItems_data();
    void sizeItems();

    void openingReads_data();
    void openingReads();
    void hideBackgroundWrites();
    void sliderWrites();
    void comboWrites();
    void swatchWrites();
    void clickAnywhereInSwatch_data();
    void clickAnywhereInSwatch();
    void swatchPainting_data();
    void swatchPainting();
    void keepTranscriptsWrites();
    void deleteAllTranscripts();

private:
    // Puts the store into a known state; the emissions this causes happen before any spy exists.
    void store(const QColor &color, int size, bool hide, int alpha);

    // Started in initTestCase and kept for the whole case.
    PulseAudioServer m_Server;
    InterfaceLanguage m_Language;
};

void TestCaptionSettingWidget::initTestCase()
{
    // The page has nothing to do with sound; the process gets no sound server at all.
    QVERIFY2(m_Server.startUnreachable(), qPrintable(m_Server.errorString()));
}

// Each setter may emit sig_ConfigUpdate; tests call this before creating their spies.
void TestCaptionSettingWidget::store(const QColor &color, int size, bool hide, int alpha)
{
    ConfigManager *config = ConfigManager::instance();
    config->setTextColor(color);
    config->setTextSize(size);
    config->setHideBackground(hide);
    config->setBackgroundAlpha(alpha);
}

void TestCaptionSettingWidget::init()
{
    // White, size 28, background hidden, opacity 70, Chinese interface: the state most tests
    // expect when the page opens.
    store(Qt::white, 28, true, 70);
    QVERIFY(m_Language.use(QStringLiteral("zh")));
}

void TestCaptionSettingWidget::cleanup()
{
    m_Language.reset();
}

void TestCaptionSettingWidget::form_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("zh") << QStringLiteral("zh");
    QTest::newRow("en") << QStringLiteral("en");
}

void TestCaptionSettingWidget::form()
{
    QFETCH(QString, language);
    QVERIFY(m_Language.use(language));
    const bool en = language == QLatin1String("en");
    // The page is built after the language is switched, so its labels come out in that language.
    CaptionSettingWidget page;
    QCOMPARE(page.objectName(), QStringLiteral("CaptionSettingWidget"));
    QCOMPARE(page.size(), QSize(410, 600));
    QCOMPARE(page.windowTitle(), QStringLiteral("Form"));

    // A missing label yields a placeholder that names it, so QCOMPARE reports the name instead of
    // dereferencing null.
    const auto text = [&](const char *name) {
        auto *label = page.findChild<QLabel *>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
    };
    QCOMPARE(text("label"), en ? QStringLiteral("Display setting") : QStringLiteral("显示设置"));
    QCOMPARE(text("label_3"), en ? QStringLiteral("Hide background") : QStringLiteral("隐藏背景"));
    QCOMPARE(text("label_2"), en ? QStringLiteral("Hide the caption background, move the mouse to display")
                                 : QStringLiteral("开启后将隐藏字幕背景，鼠标移入再显示"));
    QCOMPARE(text("label_4"), en ? QStringLiteral("Style setting") : QStringLiteral("样式设置"));
    QCOMPARE(text("label_7"), en ? QStringLiteral("Background opacity") : QStringLiteral("背景不透明度"));
    QCOMPARE(text("label_8"), en ? QStringLiteral("(Recommend 70%)") : QStringLiteral("（推荐70%）"));
    QCOMPARE(text("label_5"), en ? QStringLiteral("Font color") : QStringLiteral("文字颜色"));
    QCOMPARE(text("label_6"), en ? QStringLiteral("Font size") : QStringLiteral("文字大小"));
    // The opacity label shows the 70 stored by init, the same in both languages.
    QCOMPARE(text("label_backaroud_alpha"), QStringLiteral("70%"));

    // Order inside the page's layout.
    QLayout *layout = page.layout();
    QVERIFY(layout);
    QCOMPARE(layout->objectName(), QStringLiteral("verticalLayout"));
    // Rows 6 apart, so that the page fits the settings window in the fonts of either language.
    QCOMPARE(layout->spacing(), 6);
    QCOMPARE(layout->contentsMargins().left(), 30);
    QCOMPARE(layout->contentsMargins().top(), 14);
    QStringList order;
    // Widgets are listed by object name and spacers as "width x height" from their size hints, so
    // both order and spacing are checked.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->widget())
            order << item->widget()->objectName();
        else if (item->spacerItem())
            order << QStringLiteral("%1x%2")
                         .arg(item->spacerItem()->sizeHint().width())
                         .arg(item->spacerItem()->sizeHint().height());
    }
    QCOMPARE(order, QStringList({QStringLiteral("label"), QStringLiteral("7x7"), QStringLiteral("widget"),
                                 QStringLiteral("label_2"), QStringLiteral("20x15"),
                                 QStringLiteral("label_4"), QStringLiteral("20x7"),
                                 QStringLiteral("widget_2"), QStringLiteral("widget_backgroud_alpha"),
                                 QStringLiteral("20x4"), QStringLiteral("label_5"), QStringLiteral("20x7"),
                                 QStringLiteral("view_text_colors"), QStringLiteral("20x6"),
                                 QStringLiteral("label_6"), QStringLiteral("20x6"),
                                 QStringLiteral("combo_text_size"), QStringLiteral("20x40")}));

    const auto widget = [&](const char *name) {
        return page.findChild<QWidget *>(QString::fromLatin1(name));
    };
    // The top rows are held at exactly 21 pixels high, the opacity row at 26.
    QCOMPARE(widget("widget")->minimumHeight(), 21);
    QCOMPARE(widget("widget")->maximumHeight(), 21);
    QCOMPARE(widget("widget_2")->maximumHeight(), 21);
    QCOMPARE(widget("widget_backgroud_alpha")->minimumHeight(), 26);
    QCOMPARE(widget("widget_backgroud_alpha")->maximumHeight(), 26);
    QCOMPARE(widget("widget_backgroud_alpha")->layout()->spacing(), 20);
    // Five swatches of 24 with 18 between them.
    QCOMPARE(widget("view_text_colors")->minimumSize(), QSize(192, 24));
    QCOMPARE(widget("view_text_colors")->maximumSize(), QSize(192, 24));

    auto *hide = page.findChild<QCheckBox *>(QStringLiteral("cb_hide_backgroud"));
    QVERIFY(hide);
    QCOMPARE(hide->minimumSize(), QSize(34, 20));
    QCOMPARE(hide->maximumSize(), QSize(34, 20));
    QCOMPARE(hide->iconSize(), QSize(34, 20));
    QVERIFY(!hide->isTristate());
    QCOMPARE(hide->text(), QString());

    auto *slider = page.findChild<QSlider *>(QStringLiteral("slide_backgroud_alpha"));
    QVERIFY(slider);
    QCOMPARE(slider->orientation(), Qt::Horizontal);
    QCOMPARE(slider->minimum(), 30);
    QCOMPARE(slider->maximum(), 100);
    QCOMPARE(slider->minimumWidth(), 260);
    QCOMPARE(slider->maximumWidth(), 260);

    auto *combo = page.findChild<QComboBox *>(QStringLiteral("combo_text_size"));
    QVERIFY(combo);
    // At least 120 wide, as wide as its longest entry needs.
    QCOMPARE(combo->minimumSize(), QSize(120, 26));
    // 16777215 is Qt's largest widget size, so the combo's width is unbounded here; the Fixed
    // policy holds it at its size hint.
    QCOMPARE(combo->maximumSize(), QSize(16777215, 26));
    QCOMPARE(combo->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);

    // The five swatches, 24 × 24, 18 apart, in palette order.
    const auto buttons = swatches(page);
    QCOMPARE(buttons.size(), 5);
    QCOMPARE(widget("view_text_colors")->layout()->spacing(), 18);
    QStringList colors;
    for (auto *button : buttons) {
        colors << button->color().name();
        QCOMPARE(button->size(), QSize(24, 24));
        QCOMPARE(button->minimumSize(), QSize(24, 24));
        QCOMPARE(button->maximumSize(), QSize(24, 24));
        QCOMPARE(button->iconSize(), QSize(24, 24));
        QCOMPARE(button->parentWidget(), widget("view_text_colors"));
        QCOMPARE(button->text(), QString());
    }
    // QColor::name gives lowercase "#rrggbb", matching kPalette.
    QCOMPARE(colors, kPalette);
}

void TestCaptionSettingWidget::styleSheets()
{
    CaptionSettingWidget page;
    const auto style = [&](const char *name) {
        QWidget *w = page.findChild<QWidget *>(QString::fromLatin1(name));
        return w ? w->styleSheet() : QString();
    };
    // The style sheets must match exactly, including newlines, tabs and spaces, so any whitespace
    // change in the form breaks these comparisons.
    const QString heading =
        QStringLiteral("QLabel{\nfont-size: 14px;\nfont-family: PingFangSC, PingFangSC-Medium;\nfont-weight: "
                       "500;\ntext-align: left;\ncolor: #181e33;\nline-height: 20px;\n}");
    const QString item = QStringLiteral(
        "QLabel{\nfont-size: 14px;\nfont-family: PingFangSC, PingFangSC-Regular;\nfont-weight: "
        "400;\ntext-align: left;\ncolor: #181e33;\nline-height: 21px;\n}");
    QCOMPARE(style("label"), heading);
    QCOMPARE(style("label_4"), heading);
    QCOMPARE(style("label_3"),
             QStringLiteral("QLabel{\nfont-size: 14px;\nfont-family: PingFangSC, "
                            "PingFangSC-Regular;\nfont-weight: 400;\ntext-align: left;\ncolor: #181e33;\n}"));
    QCOMPARE(style("label_2"),
             QStringLiteral(
                 "QLabel{\nfont-size: 12px;\nfont-family: PingFangSC, PingFangSC-Regular;\nfont-weight: "
                 "400;\ntext-align: left;\ncolor: #8a8b99;\nline-height: 17px;\n}"));
    QCOMPARE(style("label_7"), item);
    QCOMPARE(style("label_5"), item);
    QCOMPARE(style("label_6"), item);
    QCOMPARE(style("label_8"),
             QStringLiteral(
                 "QLabel{\nfont-size: 14px;\nfont-family: PingFangSC, PingFangSC-Regular;\nfont-weight: "
                 "400;\ntext-align: left;\ncolor: #8A8B99;\nline-height: 21px;\n}"));
    QCOMPARE(style("label_backaroud_alpha"),
             QStringLiteral(
                 "QLabel{\nfont-size: 14px;\nfont-family: PingFangSC, PingFangSC-Regular;\nfont-weight: "
                 "400;\ntext-align: left;\ncolor: #646873;\n}"));
    QCOMPARE(
        style("cb_hide_backgroud"),
        QStringLiteral("QCheckBox::indicator:unchecked {\n\timage: url(:/images/icon_switcher_off.png);\n}\n"
                       "QCheckBox::indicator:checked {\n\timage: url(:/images/icon_switcher_on.png);\n}"));
    QCOMPARE(style("slide_backgroud_alpha"),
             QStringLiteral(
                 "QSlider::handle:Horizontal {\n\t   width:26px;\n       height:26x; \t\n\t image: "
                 "url(:/images/icon_slide_alpha_handle.png);\n     margin: -13 0px;\n}\n\n"
                 "QSlider::groove:horizontal{\n    height: 4px;\n    background: #d8d8d8;\n\tborder-radius: "
                 "2px;\n}\nQSlider::sub-page:horizontal{\n    background: #0074ff;\n}"));
    // The combo uses the shared settings style sheet and a QStyledItemDelegate parented to the
    // page.
    QCOMPARE(style("combo_text_size"), settingsComboBoxStyleSheet());
    auto *combo = page.findChild<QComboBox *>(QStringLiteral("combo_text_size"));
    QVERIFY(qobject_cast<QStyledItemDelegate *>(combo->itemDelegate()));
    QCOMPARE(combo->itemDelegate()->parent(), &page);
}

void TestCaptionSettingWidget::sizeItems_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("zh") << QStringLiteral("zh")
                        << QStringList({QStringLiteral("特小"), QStringLiteral("小"),
                                        QStringLiteral("中（默认）"), QStringLiteral("大"),
                                        QStringLiteral("特大")});
    QTest::newRow("en") << QStringLiteral("en")
                        << QStringList({QStringLiteral("Extra small"), QStringLiteral("Small"),
                                        QStringLiteral("Medium(default)"), QStringLiteral("Big"),
                                        QStringLiteral("Plus")});
}

void TestCaptionSettingWidget::sizeItems()
{
    QFETCH(QString, language);
    QFETCH(QStringList, texts);
    QVERIFY(m_Language.use(language));
    CaptionSettingWidget page;
    auto *combo = page.findChild<QComboBox *>(QStringLiteral("combo_text_size"));
    QStringList shown;
    QList<int> data;
    for (int i = 0; i < combo->count(); ++i) {
        shown << combo->itemText(i);
        // Each item stores its text size as UserRole data: 20 to 36 in steps of 4.
        data << combo->itemData(i, Qt::UserRole).toInt();
        QVERIFY(combo->itemIcon(i).isNull());
    }
    QCOMPARE(shown, texts);
    QCOMPARE(data, (QList<int>{20, 24, 28, 32, 36}));
    // 28 is stored: the default item is current.
    QCOMPARE(combo->currentIndex(), 2);
    QCOMPARE(combo->currentText(), texts.at(2));
}

void TestCaptionSettingWidget::openingReads_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("hide");
    QTest::addColumn<int>("alpha");
    // The expectation columns: checked swatch name or empty, combo index, slider value, and
    // sig_ConfigUpdate emissions while the page is built.
    QTest::addColumn<QString>("checked"); // the swatch shown checked, empty for none
    QTest::addColumn<int>("sizeIndex");   //
    QTest::addColumn<int>("sliderValue"); //
    QTest::addColumn<int>("emissions");   // sig_ConfigUpdate while the page is built

    // Only rows whose colour matches a swatch expect one emission; the other rows expect none.
    QTest::newRow("defaults") << QColor(Qt::white) << 28 << true << 70 << "#ffffff" << 2 << 70 << 1;
    QTest::newRow("palette blue, small, shown, 45")
        << QColor(0x59, 0x9c, 0xff) << 24 << false << 45 << "#599cff" << 1 << 45 << 1;
    QTest::newRow("last palette colour, plus, 100")
        << QColor(0xe1, 0x8a, 0xff) << 36 << true << 100 << "#e18aff" << 4 << 100 << 1;
    QTest::newRow("colour outside the palette")
        << QColor(0x12, 0x34, 0x56) << 20 << true << 30 << "" << 0 << 30 << 0;
    // 30 is not in the size table, so the combo shows item 0.
    QTest::newRow("size outside the table shows the first item")
        << QColor(0x12, 0x34, 0x56) << 30 << false << 70 << "" << 0 << 70 << 0;
    // The slider clamps 20 to its minimum of 30 and 150 to its maximum of 100, while the label
    // still shows 20% and 150%.
    QTest::newRow("opacity below the slider")
        << QColor(0x12, 0x34, 0x56) << 32 << true << 20 << "" << 3 << 30 << 0;
    QTest::newRow("opacity above the slider")
        << QColor(0x12, 0x34, 0x56) << 32 << true << 150 << "" << 3 << 100 << 0;
}

void TestCaptionSettingWidget::openingReads()
{
    QFETCH(QColor, color);
    QFETCH(int, size);
    QFETCH(bool, hide);
    QFETCH(int, alpha);
    QFETCH(QString, checked);
    QFETCH(int, sizeIndex);
    QFETCH(int, sliderValue);
    QFETCH(int, emissions);

    // Stored before the spies exist, so these writes are not counted.
    store(color, size, hide, alpha);
    ConfigManager *config = ConfigManager::instance();
    // Snapshot of the stored settings, compared after the page is built to show that opening it
    // changed nothing.
    const QMap<QString, QString> before = configOnDisk();
    QSignalSpy updates(config, &ConfigManager::sig_ConfigUpdate);
    // Opening the caption page must not report a change of audio device.
    QSignalSpy devices(config, &ConfigManager::sig_AudioDeviceChanged);

    CaptionSettingWidget page;
    QCOMPARE(updates.count(), emissions);
    QCOMPARE(devices.count(), 0);

    QCOMPARE(checkedColors(page), checked.isEmpty() ? QStringList() : QStringList(checked));
    QCOMPARE(page.findChild<QComboBox *>(QStringLiteral("combo_text_size"))->currentIndex(), sizeIndex);
    QCOMPARE(page.findChild<QCheckBox *>(QStringLiteral("cb_hide_backgroud"))->isChecked(), hide);
    QCOMPARE(page.findChild<QSlider *>(QStringLiteral("slide_backgroud_alpha"))->value(), sliderValue);
    // The label shows the stored number, even where the slider cannot.
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("label_backaroud_alpha"))->text(),
             QStringLiteral("%1%").arg(alpha));

    // Nothing the page showed was stored back except the matching swatch's colour, unchanged.
    QCOMPARE(configOnDisk(), before);
    QCOMPARE(config->textSize(), size);
    QCOMPARE(config->backgroundAlpha(), alpha);
    QCOMPARE(config->hideBackground(), hide);
    QCOMPARE(config->textColor(), color);
}

void TestCaptionSettingWidget::hideBackgroundWrites()
{
    CaptionSettingWidget page;
    page.show();
    auto *hide = page.findChild<QCheckBox *>(QStringLiteral("cb_hide_backgroud"));
    QVERIFY(hide->isChecked());
    QSignalSpy updates(ConfigManager::instance(), &ConfigManager::sig_ConfigUpdate);

    // (17, 10) is the middle of the 34 × 20 switch; each click stores the new state once, as
    // "false" or "true".
    QTest::mouseClick(hide, Qt::LeftButton, {}, QPoint(17, 10));
    QVERIFY(!hide->isChecked());
    QCOMPARE(updates.count(), 1);
    QCOMPARE(configOnDisk().value(QStringLiteral("hideBackground")), QStringLiteral("false"));
    QCOMPARE(ConfigManager::instance()->hideBackground(), false);

    QTest::mouseClick(hide, Qt::LeftButton, {}, QPoint(17, 10));
    QVERIFY(hide->isChecked());
    QCOMPARE(updates.count(), 2);
    QCOMPARE(configOnDisk().value(QStringLiteral("hideBackground")), QStringLiteral("true"));
}

void TestCaptionSettingWidget::sliderWrites()
{
    CaptionSettingWidget page;
    page.show();
    auto *slider = page.findChild<QSlider *>(QStringLiteral("slide_backgroud_alpha"));
    auto *label = page.findChild<QLabel *>(QStringLiteral("label_backaroud_alpha"));
    QSignalSpy updates(ConfigManager::instance(), &ConfigManager::sig_ConfigUpdate);
    // The label is already updated when the value is stored.
    QStringList labelAtStore;
    // Connected after the spy and parented to the page, so it records the label text at the moment
    // each store is announced.
    connect(ConfigManager::instance(), &ConfigManager::sig_ConfigUpdate, &page,
            [&] { labelAtStore << label->text(); });

    slider->setValue(45);
    QCOMPARE(label->text(), QStringLiteral("45%"));
    QCOMPARE(updates.count(), 1);
    QCOMPARE(configOnDisk().value(QStringLiteral("backgroundAlpha")), QStringLiteral("45"));
    QCOMPARE(labelAtStore, QStringList(QStringLiteral("45%")));

    // Every step of a drag is stored.
    slider->setFocus();
    // Each arrow press moves the slider one step and stores once: 45 becomes 48 after three
    // presses, and the count goes from 1 to 4.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(slider, Qt::Key_Right);
    QCOMPARE(updates.count(), 4);
    QCOMPARE(labelAtStore, QStringList({QStringLiteral("45%"), QStringLiteral("46%"), QStringLiteral("47%"),
                                        QStringLiteral("48%")}));
    QCOMPARE(label->text(), QStringLiteral("48%"));
    QCOMPARE(configOnDisk().value(QStringLiteral("backgroundAlpha")), QStringLiteral("48"));

    // The slider stops at its bounds.
    slider->setValue(10);
    QCOMPARE(slider->value(), 30);
    QCOMPARE(label->text(), QStringLiteral("30%"));
    QCOMPARE(configOnDisk().value(QStringLiteral("backgroundAlpha")), QStringLiteral("30"));
}

void TestCaptionSettingWidget::comboWrites()
{
    CaptionSettingWidget page;
    auto *combo = page.findChild<QComboBox *>(QStringLiteral("combo_text_size"));
    QSignalSpy updates(ConfigManager::instance(), &ConfigManager::sig_ConfigUpdate);
    const QList<int> sizes = {32, 20, 36, 24, 28};
    // Item i holds the i-th size of the table, so index 3 gives 32. No index repeats the one
    // before it, starting from item 2, so every call changes the selection and stores once.
    const QList<int> indexes = {3, 0, 4, 1, 2};
    for (int i = 0; i < sizes.size(); ++i) {
        combo->setCurrentIndex(indexes.at(i));
        QCOMPARE(updates.count(), i + 1);
        QCOMPARE(configOnDisk().value(QStringLiteral("textSize")), QString::number(sizes.at(i)));
        QCOMPARE(ConfigManager::instance()->textSize(), sizes.at(i));
    }
}

void TestCaptionSettingWidget::swatchWrites()
{
    CaptionSettingWidget page;
    page.show();
    // Waits until the page is on screen, so the mouse clicks reach the swatches.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const auto buttons = swatches(page);
    QSignalSpy updates(ConfigManager::instance(), &ConfigManager::sig_ConfigUpdate);
    QStringList stored;
    connect(ConfigManager::instance(), &ConfigManager::sig_ConfigUpdate, &page,
            [&] { stored << ConfigManager::instance()->textColor().name(); });

    // The checked swatch: nothing changes.
    QTest::mouseClick(buttons.at(0), Qt::LeftButton, {}, QPoint(12, 12));
    QCOMPARE(updates.count(), 0);
    QCOMPARE(checkedColors(page), QStringList(QStringLiteral("#ffffff")));

    // A new swatch: one store, of its colour; the unchecked swatch stores nothing.
    for (int i : {1, 3, 2, 4, 0}) {
        const int before = updates.count();
        QTest::mouseClick(buttons.at(i), Qt::LeftButton, {}, QPoint(12, 12));
        QCOMPARE(updates.count(), before + 1);
        QCOMPARE(checkedColors(page), QStringList(kPalette.at(i)));
        QCOMPARE(stored.last(), kPalette.at(i));
        QCOMPARE(configOnDisk().value(QStringLiteral("textColor")), kPalette.at(i));
    }
}

// 23 is the last pixel of a 24 × 24 swatch, so these points are its corners and an edge; the
// painted circle does not reach the corners, yet a click there must still select the swatch.
void TestCaptionSettingWidget::clickAnywhereInSwatch_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::newRow("centre") << QPoint(12, 12);
    QTest::newRow("top left corner") << QPoint(0, 0);
    QTest::newRow("top right corner") << QPoint(23, 0);
    QTest::newRow("bottom right corner") << QPoint(23, 23);
    QTest::newRow("bottom left corner") << QPoint(0, 23);
    QTest::newRow("right edge") << QPoint(23, 12);
}

void TestCaptionSettingWidget::clickAnywhereInSwatch()
{
    QFETCH(QPoint, point);
    CaptionSettingWidget page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const auto buttons = swatches(page);
    // Swatch 3, whose colour is #ffe3b6, is unchecked when the page opens, so the click must check
    // it and store its colour.
    QTest::mouseClick(buttons.at(3), Qt::LeftButton, {}, point);
    QCOMPARE(checkedColors(page), QStringList(kPalette.at(3)));
    QCOMPARE(configOnDisk().value(QStringLiteral("textColor")), QStringLiteral("#ffe3b6"));
}

void TestCaptionSettingWidget::swatchPainting_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("mark");
    // The white swatch's check mark is a different image from the others'.
    QTest::newRow("white") << 0 << QStringLiteral(":/images/icon_color_select_blue.png");
    QTest::newRow("#599cff") << 1 << QStringLiteral(":/images/icon_color_select.png");
    QTest::newRow("#59ffdc") << 2 << QStringLiteral(":/images/icon_color_select.png");
    QTest::newRow("#ffe3b6") << 3 << QStringLiteral(":/images/icon_color_select.png");
    QTest::newRow("#e18aff") << 4 << QStringLiteral(":/images/icon_color_select.png");
}

void TestCaptionSettingWidget::swatchPainting()
{
    QFETCH(int, index);
    QFETCH(QString, mark);
    CaptionSettingWidget page;
    auto *button = swatches(page).at(index);
    const QColor color(kPalette.at(index));
    // White is checked when the page opens, so it has no unchecked state to inspect first.
    const bool white = index == 0;

    // Unchecked (the white swatch is checked at opening, so look at it last).
    if (!white) {
        const QImage image = paint(button);
        QCOMPARE(image.size(), QSize(24, 24));
        // Filled circle inside x 1 .. 23.
        QCOMPARE(QColor(image.pixel(12, 12)), color);
        QCOMPARE(QColor(image.pixel(3, 12)), color);
        QCOMPARE(QColor(image.pixel(20, 12)), color);
        // Outside the circle nothing is painted: no outline left of x 1, only the swatch colour
        // fading out on the rim.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(23, 23)), 0);
        QCOMPARE(qAlpha(image.pixel(0, 12)), 0);
        QCOMPARE(qAlpha(image.pixel(12, 0)), 0);
        QVERIFY(qAlpha(image.pixel(1, 12)) > 0);
        QVERIFY2(near(image.pixel(1, 12), color), qPrintable(QColor(image.pixel(1, 12)).name()));
        // Checks the swatch from code, so the checked painting can be inspected without a click.
        button->setChecked(true);
    } else {
        QVERIFY(button->isChecked());
    }

    const QImage checkedImage = paint(button);
    // The mark is 14 × 14 and drawn at offset 5, which centres it: (24 − 14) / 2 = 5.
    const QImage tick = QImage(mark).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(tick.size(), QSize(14, 14));
    int opaque = 0;
    for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 14; ++x) {
            const QRgb p = tick.pixel(x, y);
            // Opaque mark pixels must appear unchanged and transparent ones must show the swatch
            // colour; partly transparent pixels blend and are skipped.
            if (qAlpha(p) == 255) {
                ++opaque;
                QCOMPARE(QColor(checkedImage.pixel(x + 5, y + 5)), QColor(p));
            } else if (qAlpha(p) == 0) {
                QCOMPARE(QColor(checkedImage.pixel(x + 5, y + 5)), color);
            }
        }
    }
    // Guards against a mark image with no opaque pixels, which would make the loop check nothing.
    QVERIFY(opaque > 0);

    if (white) {
        // The white swatch has a 1-pixel "#d1d1d1" outline centred on the circle's edge at x 1,
        // so that it reaches into the column left of it.
        for (const QPoint &p : {QPoint(0, 12), QPoint(12, 0), QPoint(23, 12), QPoint(12, 23)}) {
            QVERIFY(qAlpha(checkedImage.pixel(p)) > 0);
            QVERIFY2(near(checkedImage.pixel(p), QColor(0xd1, 0xd1, 0xd1)),
                     qPrintable(QColor(checkedImage.pixel(p)).name()));
        }
        // Inside the outline, the circle stays plain white.
        QCOMPARE(QColor(checkedImage.pixel(3, 12)), QColor(Qt::white));
    }
}

void TestCaptionSettingWidget::keepTranscriptsWrites()
{
    QVERIFY(m_Language.use(QStringLiteral("en")));
    // Stored before the page is built, so the switch opens checked.
    ConfigManager::instance()->setKeepTranscripts(true);
    CaptionSettingWidget page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto *label = page.findChild<QLabel *>(QStringLiteral("label_keep_transcripts"));
    auto *keep = page.findChild<QCheckBox *>(QStringLiteral("cb_keep_transcripts"));
    auto *remove = page.findChild<QPushButton *>(QStringLiteral("btn_delete_transcripts"));
    QVERIFY(label && keep && remove);
    QCOMPARE(label->text(), QStringLiteral("Keep transcripts"));
    QCOMPARE(remove->text(), QStringLiteral("Delete all transcripts…"));
    // Visible on the page, beside the text size, overlapping none of its controls.
    QVERIFY(keep->isVisible() && remove->isVisible());
    const QWidget *view = keep->parentWidget();
    QVERIFY(page.rect().contains(view->geometry()));
    for (const char *name : {"combo_text_size", "view_text_colors"})
        QVERIFY2(!view->geometry().intersects(page.findChild<QWidget *>(QLatin1String(name))->geometry()),
                 name);
    auto *sizeLabel = page.findChild<QLabel *>(QStringLiteral("label_6"));
    // The switch's container starts to the right of the end of the "Font size" text, as measured
    // with the label's font.
    QVERIFY(view->x() > sizeLabel->x() + sizeLabel->fontMetrics().horizontalAdvance(sizeLabel->text()));
    QVERIFY(keep->isChecked());

    QTest::mouseClick(keep, Qt::LeftButton);
    QVERIFY(!keep->isChecked());
    QCOMPARE(configOnDisk().value(QStringLiteral("keepTranscripts")), QStringLiteral("false"));
    QTest::mouseClick(keep, Qt::LeftButton);
    QCOMPARE(configOnDisk().value(QStringLiteral("keepTranscripts")), QStringLiteral("true"));
    // A change made elsewhere shows on the switch.
    ConfigManager::instance()->setKeepTranscripts(false);
    QVERIFY(!keep->isChecked());
    // Puts the setting back, since cleanup does not reset it.
    ConfigManager::instance()->setKeepTranscripts(true);
}

void TestCaptionSettingWidget::deleteAllTranscripts()
{
    // Fills the default transcript file with two sessions of one sentence each; the store is
    // flushed and closed before the page opens.
    const QString file = TranscriptStore::defaultFilePath();
    {
        TranscriptStore store(file);
        for (int session = 0; session < 2; ++session) {
            store.startSession(QStringLiteral("Mic"));
            TranscriptSentence sentence;
            sentence.sequence = 1;
            sentence.finalAt = QDateTime::currentDateTimeUtc();
            sentence.text = QStringLiteral("你好");
            store.addSentence(sentence);
        }
        store.endSession();
        QVERIFY(store.flush(5000));
    }
    QCOMPARE(TranscriptStore::listSessions(file).size(), 2);

    CaptionSettingWidget page;
    page.show();
    auto *remove = page.findChild<QPushButton *>(QStringLiteral("btn_delete_transcripts"));
    QVERIFY(remove);
    // Finds the delete question by object name; only a visible box counts, since a closed box may
    // still be a child of the page.
    const auto question = [&page]() -> QMessageBox * {
        for (QMessageBox *box :
             page.findChildren<QMessageBox *>(QStringLiteral("transcriptDeleteAllQuestion"))) {
            if (box->isVisible())
                return box;
        }
        return nullptr;
    };
    // "No" keeps them.
    QTest::mouseClick(remove, Qt::LeftButton);
    QVERIFY(question());
    // The question is in Chinese, because init set the Chinese interface.
    QCOMPARE(question()->text(), QStringLiteral("删除保存在本机的全部字幕记录？删除后无法恢复。"));
    QTest::mouseClick(question()->button(QMessageBox::No), Qt::LeftButton);
    // The box closes through the event loop, so the check is retried until it is gone.
    QTRY_VERIFY(!question());
    QCOMPARE(TranscriptStore::listSessions(file).size(), 2);

    QTest::mouseClick(remove, Qt::LeftButton);
    QVERIFY(question());
    QTest::mouseClick(question()->button(QMessageBox::Yes), Qt::LeftButton);
    QString error;
    // After Yes the file lists no sessions, and listing them reports no error.
    QCOMPARE(TranscriptStore::listSessions(file, &error).size(), 0);
    QCOMPARE(error, QString());
}

TALVIK_TEST_MAIN(TestCaptionSettingWidget)
#include "TestCaptionSettingWidget.moc"
