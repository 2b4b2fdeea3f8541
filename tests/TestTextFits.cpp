#include "CaptionWindowLookup.h"
#include "ConfigManager.h"
#include "PlatformStyle.h"
#include "PulseAudioServer.h"
#include "SettingWindow.h"
#include "SettingsTestSupport.h"
#include "SpeechRecognition.h"
#include "StatusStates.h"
#include "TestEnvironment.h"
#include "TranscriptStore.h"
#include "TranscriptsWindow.h"
#include "TranslationMiniWindow.h"
#include "TranslationWindow.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSet>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QToolButton>
#include <QtMath>
#include <QtTest>

#include <functional>

// Every text of every window fits the place it is drawn in, at the scale factor
// (QT_SCALE_FACTOR) and in the interface language (TALVIK_INTERFACE: zh, the default, or en)
// that CTest runs this with: each visible label, button with a text and combo box (each of its
// items, not only the current one), measured with the widget's own font against the rectangle its
// style draws the text in, at the size the layout gave it. None of them reaches over its parent's
// edge either. And at that scale: the caption windows' title is light on the dark strip, the
// opacity slider's knob shows whole, and the settings pages' drop-down lists share one look.

using namespace CaptionWindowLookup;

namespace {

// The microphones of the private sound server, named like the devices of a real machine.
const QStringList kMicrophones = {QStringLiteral("desk_mic"), QStringLiteral("usb_headset_mic")};

// The main window is shown maximised; these tests give it the size it has on a small screen.
const QSize kMainWindowSize(1280, 720);

enum Window
{
    CaptionWindow,
    CaptionBarMouseInside,
    CaptionBarMouseOutside,
    LanguagePopup,
    CaptionPage,
    AudioPage,
    ServicePage,
    ServicePageAdvanced,
    Transcripts,
};

// The protected initStyleOption() of the widgets, reached through a pointer to member.
struct PushButtonAccess : QPushButton
{
    using QPushButton::initStyleOption;
};
struct ToolButtonAccess : QToolButton
{
    using QToolButton::initStyleOption;
};
struct CheckBoxAccess : QCheckBox
{
    using QCheckBox::initStyleOption;
};
struct RadioButtonAccess : QRadioButton
{
    using QRadioButton::initStyleOption;
};
struct ComboBoxAccess : QComboBox
{
    using QComboBox::initStyleOption;
};

// Room a text of one or more lines takes, unwrapped.
QSize textSize(const QFontMetrics &metrics, const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    int width = 0;
    for (const QString &line : lines)
        width = qMax(width, metrics.horizontalAdvance(line));
    return QSize(width, metrics.height() + (lines.size() - 1) * metrics.lineSpacing());
}

QString sizeText(const QSize &size)
{
    return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
}

// "QLabel label_title", "QPushButton (no name)".
QString nameOf(const QWidget *widget)
{
    const QString name = widget->objectName().isEmpty() ? QStringLiteral("(no name)") : widget->objectName();
    return QStringLiteral("%1 %2").arg(QLatin1String(widget->metaObject()->className()), name);
}

// Something that does not fit: the window (and its state) it was seen in, and what it is.
struct Problem
{
    QString where;
    QString what;
};

// What does not fit among the widgets handed to check(); nothing when all fits.
class FitCheck
{
public:
    explicit FitCheck(const QString &where)
        : m_Where(where)
    {}

    QVector<Problem> problems() const { return m_Problems; }

    // False for a widget of a kind that shows no text of its own.
    bool check(const QWidget *widget)
    {
        if (const auto *label = qobject_cast<const QLabel *>(widget))
            checkLabel(label);
        else if (const auto *button = qobject_cast<const QPushButton *>(widget))
            checkPushButton(button);
        else if (const auto *button = qobject_cast<const QToolButton *>(widget))
            checkToolButton(button);
        else if (const auto *box = qobject_cast<const QCheckBox *>(widget))
            checkIndicatorButton(box, QStyle::SE_CheckBoxContents, styleOption(box));
        else if (const auto *radio = qobject_cast<const QRadioButton *>(widget))
            checkIndicatorButton(radio, QStyle::SE_RadioButtonContents, styleOption(radio));
        else if (const auto *combo = qobject_cast<const QComboBox *>(widget))
            checkComboBox(combo);
        else
            return false;
        checkInsideParent(widget);
        return true;
    }

private:
    static QStyleOptionButton styleOption(const QCheckBox *box)
    {
        QStyleOptionButton option;
        (box->*&CheckBoxAccess::initStyleOption)(&option);
        return option;
    }

    static QStyleOptionButton styleOption(const QRadioButton *radio)
    {
        QStyleOptionButton option;
        (radio->*&RadioButtonAccess::initStyleOption)(&option);
        return option;
    }

    void fail(const QWidget *widget, const QString &text, const QSize &needed, const QSize &room)
    {
        m_Problems.append({m_Where, QStringLiteral("%1 \"%2\" needs %3, has %4")
                                        .arg(nameOf(widget), text, sizeText(needed), sizeText(room))});
    }

    void compare(const QWidget *widget, const QString &text, const QSize &needed, const QSize &room)
    {
        if (needed.width() > room.width() || needed.height() > room.height())
            fail(widget, text, needed, room);
    }

    void checkLabel(const QLabel *label)
    {
        const QString text = label->text();
        if (text.isEmpty())
            return;
        const int margin = label->margin();
        const QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
        const QFontMetrics metrics = label->fontMetrics();
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        QSize needed;
        if (rich) {
            QTextDocument document;
            document.setDefaultFont(label->font());
            document.setDocumentMargin(0);
            document.setHtml(text);
            if (label->wordWrap())
                document.setTextWidth(room.width());
            needed = QSize(qCeil(document.idealWidth()), qCeil(document.size().height()));
        } else if (label->wordWrap()) {
            needed = metrics.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, text).size();
        } else {
            needed = textSize(metrics, text);
        }
        compare(label, text, needed, room.size());
    }

    void checkPushButton(const QPushButton *button)
    {
        if (button->text().isEmpty())
            return;
        QStyleOptionButton option;
        (button->*&PushButtonAccess::initStyleOption)(&option);
        QSize needed = textSize(button->fontMetrics(), button->text());
        if (!option.icon.isNull()) {
            needed.rwidth() += option.iconSize.width() + 4;
            needed.setHeight(qMax(needed.height(), option.iconSize.height()));
        }
        const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        compare(button, button->text(), needed, room.size());
    }

    void checkToolButton(const QToolButton *button)
    {
        QStyleOptionToolButton option;
        (button->*&ToolButtonAccess::initStyleOption)(&option);
        const bool hasImage = !option.icon.isNull() || (option.features & QStyleOptionToolButton::Arrow);
        const bool textShown = option.toolButtonStyle != Qt::ToolButtonIconOnly || !hasImage;
        if (button->text().isEmpty() || !textShown)
            return;
        // As the button lays out its text and image before the style adds its frame and margins.
        QSize contents = textSize(button->fontMetrics(), button->text());
        if (hasImage && option.toolButtonStyle == Qt::ToolButtonTextBesideIcon) {
            contents.rwidth() += option.iconSize.width() + 4;
            contents.setHeight(qMax(contents.height(), option.iconSize.height()));
        } else if (hasImage && option.toolButtonStyle == Qt::ToolButtonTextUnderIcon) {
            contents.setWidth(qMax(contents.width(), option.iconSize.width()));
            contents.rheight() += option.iconSize.height() + 4;
        }
        const QSize needed =
            button->style()->sizeFromContents(QStyle::CT_ToolButton, &option, contents, button);
        compare(button, button->text(), needed, button->size());
    }

    void checkIndicatorButton(const QAbstractButton *button, QStyle::SubElement contents,
                              const QStyleOptionButton &option)
    {
        if (button->text().isEmpty())
            return;
        QSize needed = textSize(button->fontMetrics(), button->text());
        if (!option.icon.isNull()) {
            needed.rwidth() += option.iconSize.width() + 4;
            needed.setHeight(qMax(needed.height(), option.iconSize.height()));
        }
        const QRect room = button->style()->subElementRect(contents, &option, button);
        compare(button, button->text(), needed, room.size());
    }

    void checkComboBox(const QComboBox *combo)
    {
        QStyleOptionComboBox option;
        (combo->*&ComboBoxAccess::initStyleOption)(&option);
        const QRect room =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        const QFontMetrics metrics = combo->fontMetrics();
        for (int i = 0; i < combo->count(); ++i) {
            const QString text = combo->itemText(i);
            QSize needed = textSize(metrics, text);
            if (!combo->itemIcon(i).isNull())
                needed.rwidth() += combo->iconSize().width() + 4;
            compare(combo, text, needed, room.size());
        }
    }

    void checkInsideParent(const QWidget *widget)
    {
        const QWidget *parent = widget->parentWidget();
        if (!parent || widget->isWindow())
            return;
        // Item widgets of a list scroll in and out of its viewport.
        if (qobject_cast<const QAbstractScrollArea *>(parent->parentWidget()) &&
            static_cast<const QAbstractScrollArea *>(parent->parentWidget())->viewport() == parent)
            return;
        if (!parent->rect().contains(widget->geometry())) {
            m_Problems.append(
                {m_Where, QStringLiteral("%1 at %2, %3 (%4) reaches over the edge of %5 (%6)")
                              .arg(nameOf(widget))
                              .arg(widget->x())
                              .arg(widget->y())
                              .arg(sizeText(widget->size()), nameOf(parent), sizeText(parent->size()))});
        }
    }

    const QString m_Where;
    QVector<Problem> m_Problems;
};

// Lets the layouts catch up with what was shown or changed.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Everything of `window` that does not fit now; `where` names the window in the messages.
QVector<Problem> problemsIn(const QWidget *window, const QString &where)
{
    FitCheck check(where);
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    int walked = 0;
    for (const QWidget *widget : widgets) {
        if (widget->isVisible() && check.check(widget))
            ++walked;
    }
    QVector<Problem> problems = check.problems();
    if (walked == 0)
        problems.append({where, QStringLiteral("nothing visible to check")});
    return problems;
}

struct StatusCase
{
    const char *name;
    std::function<void(ServiceStatus *)> drive;
};

// The reports the status shows, the queue's with a long count.
QVector<StatusCase> statusCases()
{
    QVector<StatusCase> cases;
    const std::pair<StatusStates::State, const char *> states[] = {
        {StatusStates::Connecting, "connecting"},
        {StatusStates::Listening, "listening"},
        {StatusStates::ReconnectingHostNotFound, "reconnecting: host not found"},
        {StatusStates::ReconnectingClosedByService, "reconnecting: closed by the service"},
        {StatusStates::RecognitionAccountRefused, "recognition account refused"},
        {StatusStates::RecognitionAccountNeeded, "recognition account needed"},
        {StatusStates::NoMicrophone, "no microphone"},
        {StatusStates::MicrophoneMissing, "chosen microphone missing"},
        {StatusStates::MicrophoneSilent, "microphone silent"},
        {StatusStates::SoundServerMissing, "sound server missing"},
        {StatusStates::TranslationAccountRefused, "translation account refused"},
        {StatusStates::TranslationAccountNeeded, "translation account needed"},
        {StatusStates::TranslationFailing, "translation failing"},
    };
    for (const auto &state : states) {
        const StatusStates::State which = state.first;
        cases.append({state.second, [which](ServiceStatus *status) {
                          StatusStates::drive(status, which);
                      }});
    }
    cases.append({"translations behind", [](ServiceStatus *status) {
                      StatusStates::reset(status);
                      status->setTranslationQueue(ServiceStatus::kShownBacklog + 95, false);
                  }});
    cases.append({"translations slowed", [](ServiceStatus *status) {
                      StatusStates::reset(status);
                      status->setTranslationQueue(ServiceStatus::kShownBacklog + 95, true);
                  }});
    cases.append({"paused", [](ServiceStatus *status) {
                      StatusStates::reset(status);
                      status->setPaused(true);
                  }});
    cases.append({"catching up", [](ServiceStatus *status) {
                      StatusStates::reset(status);
                      status->setCatchingUp(true);
                  }});
    cases.append({"transcript not saved", [](ServiceStatus *status) {
                      StatusStates::reset(status);
                      status->setTranscriptSaving(false, QStringLiteral("disk full"));
                  }});
    return cases;
}

// The brightest pixel of a part of an image, as grey 0 to 255.
int brightest(const QImage &image, const QRect &part)
{
    int result = 0;
    const QRect inside = part.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            result = qMax(result, qGray(image.pixel(x, y)));
    }
    return result;
}

} // namespace

class TestTextFits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void windows_data();
    void windows();
    void titleIsReadable_data();
    void titleIsReadable();
    void opacityHandleIsWhole();
    void comboBoxesLookAlike_data();
    void comboBoxesLookAlike();

private:
    // Shows `window` and collects what does not fit in it.
    QVector<Problem> showAndCheck(QWidget *window, const QString &where);
    // The same in each status report.
    QVector<Problem> checkEveryStatus(QWidget *window, const QString &where);

    PulseAudioServer m_Server;
    InterfaceLanguage m_Language;
    QString m_LanguageName;
};

void TestTextFits::initTestCase()
{
    // Before anything asks Qt Multimedia for its devices (the configuration does).
    QVERIFY2(m_Server.start(kMicrophones), qPrintable(m_Server.errorString()));
    QVERIFY2(m_Server.waitUntilQtLists(kMicrophones), qPrintable(m_Server.errorString()));

    // One language per process, as the program has: the language names are read once.
    m_LanguageName = qEnvironmentVariable("TALVIK_INTERFACE", QStringLiteral("zh"));
    QVERIFY(m_Language.use(m_LanguageName));

    // The scale CTest asked for is the one the windows are drawn at.
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    const qreal expected = scale.isEmpty() ? 1.0 : scale.toDouble();
    QCOMPARE(qApp->devicePixelRatio(), expected);
    qInfo("interface %s, scale factor %g", qPrintable(m_LanguageName), qApp->devicePixelRatio());
}

void TestTextFits::cleanup()
{
    deleteAllWindows();
    StatusStates::reset(SpeechRecognition::instance()->status());
}

QVector<Problem> TestTextFits::showAndCheck(QWidget *window, const QString &where)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return {{where, QStringLiteral("not shown")}};
    settle();
    return problemsIn(window, where);
}

QVector<Problem> TestTextFits::checkEveryStatus(QWidget *window, const QString &where)
{
    QVector<Problem> problems;
    ServiceStatus *status = SpeechRecognition::instance()->status();
    for (const StatusCase &statusCase : statusCases()) {
        statusCase.drive(status);
        settle();
        problems << problemsIn(window, QStringLiteral("%1, %2").arg(where, QLatin1String(statusCase.name)));
    }
    return problems;
}

void TestTextFits::windows_data()
{
    QTest::addColumn<int>("window");
    QTest::newRow("caption window") << int(CaptionWindow);
    QTest::newRow("caption bar, mouse inside") << int(CaptionBarMouseInside);
    QTest::newRow("caption bar, mouse outside") << int(CaptionBarMouseOutside);
    QTest::newRow("language popup") << int(LanguagePopup);
    QTest::newRow("settings: caption page") << int(CaptionPage);
    QTest::newRow("settings: audio page") << int(AudioPage);
    QTest::newRow("settings: service page") << int(ServicePage);
    QTest::newRow("settings: service page, advanced open") << int(ServicePageAdvanced);
    QTest::newRow("transcripts window") << int(Transcripts);
}

void TestTextFits::windows()
{
    QFETCH(int, window);
    const QString where = QString::fromLatin1(QTest::currentDataTag());
    QVector<Problem> problems;
    switch (Window(window)) {
    case CaptionWindow: {
        auto *main = new TranslationWindow;
        main->resize(kMainWindowSize);
        problems << showAndCheck(main, where) << checkEveryStatus(main, where);
        break;
    }
    case CaptionBarMouseInside:
    case CaptionBarMouseOutside: {
        ConfigManager::instance()->setHideBackground(true);
        auto *bar = new TranslationMiniWindow;
        problems << showAndCheck(bar, where);
        if (window == CaptionBarMouseInside) {
            QEnterEvent enter(QPointF(10, 10), QPointF(10, 40), QPointF(10, 40));
            QApplication::sendEvent(captionView(bar), &enter);
            settle();
            QVERIFY(titleBar(bar)->isVisible());
        }
        problems << checkEveryStatus(bar, where);
        break;
    }
    case LanguagePopup: {
        auto *main = new TranslationWindow;
        main->resize(kMainWindowSize);
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        button(main, "btn_language_setting")->click();
        LanguageSettingPopup *popup = languagePopup(main);
        QVERIFY(popup && popup->isVisible());
        settle();
        problems << problemsIn(popup, where);
        break;
    }
    case CaptionPage:
    case AudioPage:
    case ServicePage:
    case ServicePageAdvanced: {
        auto *settings = new SettingWindow;
        auto *menu = settings->findChild<QListWidget *>(QStringLiteral("listview_menu"));
        QVERIFY(menu);
        const int row = window == CaptionPage ? 0 : window == AudioPage ? 1 : 2;
        menu->setCurrentRow(row);
        if (window == ServicePageAdvanced)
            settings->findChild<QToolButton *>(QStringLiteral("btn_advanced"))->setChecked(true);
        problems << showAndCheck(settings, where);
        // The window is 560 x 390, and grows only as far as its pages need (the Service page's
        // chosen services with their fields).
        const QSize expected = settings->minimumSizeHint().expandedTo(QSize(560, 390));
        if (settings->size() != expected)
            problems.append({where, QStringLiteral("the window is %1, not %2")
                                        .arg(sizeText(settings->size()), sizeText(expected))});
        if (window == AudioPage) {
            auto *microphones = settings->findChild<QComboBox *>(QStringLiteral("combo_mic"));
            QVERIFY(microphones && microphones->isVisible());
            QCOMPARE(microphones->count(), kMicrophones.size());
        }
        break;
    }
    case Transcripts:
        problems << showAndCheck(new TranscriptsWindow(TranscriptStore::defaultFilePath()), where);
        break;
    }
    // Each problem once, in the first window state that shows it.
    QSet<QString> seen;
    QStringList messages;
    for (const Problem &problem : qAsConst(problems)) {
        if (seen.contains(problem.what))
            continue;
        seen.insert(problem.what);
        messages << QStringLiteral("%1: %2").arg(problem.where, problem.what);
    }
    QVERIFY2(messages.isEmpty(), qUtf8Printable(QLatin1Char('\n') + messages.join(QLatin1Char('\n'))));
}

void TestTextFits::titleIsReadable_data()
{
    QTest::addColumn<bool>("bar");
    QTest::newRow("caption window") << false;
    QTest::newRow("caption bar, mouse inside") << true;
}

void TestTextFits::titleIsReadable()
{
    QFETCH(bool, bar);
    TranslationWindow *window = bar ? new TranslationMiniWindow : new TranslationWindow;
    if (!bar)
        window->resize(kMainWindowSize);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    if (bar) {
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 40), QPointF(10, 40));
        QApplication::sendEvent(captionView(window), &enter);
    }
    settle();
    const auto *title = window->findChild<QLabel *>(QStringLiteral("label_title"));
    QVERIFY(title && title->isVisible());
    // The strip's text size, in both windows.
    QCOMPARE(title->font().pixelSize(), 13);
    QCOMPARE(title->text(), m_LanguageName == QLatin1String("en") ? QStringLiteral("Translation")
                                                                  : QStringLiteral("同声翻译"));

    // Light text (#eaeaec) on the dark strip (#15191d): the brightest pixel of the title is
    // nearly white; black text would leave the whole title as dark as the strip.
    const QImage strip = titleBar(window)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = strip.devicePixelRatio();
    const QRect titleArea =
        QRectF(QPointF(title->pos()) * ratio, QSizeF(title->size()) * ratio).toAlignedRect();
    QVERIFY2(brightest(strip, titleArea) >= 0xc0, qPrintable(QString::number(brightest(strip, titleArea))));
    // Around the title the strip stays dark.
    QVERIFY(brightest(strip, QRect(0, 0, int(8 * ratio), strip.height())) < 0x40);
}

void TestTextFits::opacityHandleIsWhole()
{
    auto *settings = new SettingWindow;
    settings->show();
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    settle();
    auto *slider = settings->findChild<QSlider *>(QStringLiteral("slide_backgroud_alpha"));
    QVERIFY(slider && slider->isVisible());

    // The knob is a white disc in a blue ring, 21 pixels across. Its ring's rows, in device
    // pixels, within the knob's columns:
    const QImage image = slider->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const qreal ratio = image.devicePixelRatio();
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    const QRect handle =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    // Off the groove, which is blue left of the knob.
    const int left = int((handle.center().x() - 3) * ratio);
    const int right = int((handle.center().x() + 3) * ratio);
    int top = image.height();
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = left; x <= right; ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) > 128 && qBlue(pixel) > 200 && qRed(pixel) < 80) {
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
        }
    }
    const QString found = QStringLiteral("ring rows %1 to %2 of %3").arg(top).arg(bottom).arg(image.height());
    // Neither cut at the slider's edges, nor shorter than the ring.
    QVERIFY2(top > 0 && bottom < image.height() - 1, qPrintable(found));
    QVERIFY2(bottom - top + 1 >= int(19 * ratio), qPrintable(found));
}

void TestTextFits::comboBoxesLookAlike_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("combo");
    QTest::newRow("caption page: text size") << 0 << QStringLiteral("combo_text_size");
    QTest::newRow("audio page: microphone") << 1 << QStringLiteral("combo_mic");
}

void TestTextFits::comboBoxesLookAlike()
{
    QFETCH(int, row);
    QFETCH(QString, combo);
    auto *settings = new SettingWindow;
    settings->findChild<QListWidget *>(QStringLiteral("listview_menu"))->setCurrentRow(row);
    settings->show();
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    settle();
    auto *box = settings->findChild<QComboBox *>(combo);
    QVERIFY(box && box->isVisible());

    // A thin #d4d6d9 frame on white, and on the right the drawn grey arrow (#646873) on white:
    // no bevelled button, whose shadow is darker than the arrow.
    const QImage image = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = image.devicePixelRatio();
    const int middle = image.height() / 2;
    QCOMPARE(QColor(image.pixel(0, middle)), QColor(0xd4, 0xd6, 0xd9));
    QCOMPARE(QColor(image.pixel(image.width() / 2, int(2 * ratio))), QColor(Qt::white));
    QStyleOptionComboBox option;
    (box->*&ComboBoxAccess::initStyleOption)(&option);
    const QRect arrow =
        box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, box);
    // From the arrow's left to the box's right edge, frame included.
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = int(arrow.left() * ratio); x < image.width(); ++x)
            darkest = qMin(darkest, qGray(image.pixel(x, y)));
    }
    const int arrowGrey = qGray(qRgb(0x64, 0x68, 0x73));
    QVERIFY2(darkest >= arrowGrey - 8, qPrintable(QStringLiteral("darkest %1").arg(darkest)));
    QVERIFY2(darkest <= arrowGrey + 40, "no arrow drawn");
}

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    // As the program starts.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    if (QStyle *style = PlatformWindow::createApplicationStyle())
        QApplication::setStyle(style);
    TestTextFits test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "TestTextFits.moc"
