/*
 * Exercises VoiceSettingWidget, the microphone page, against a private PulseAudioServer whose
 * microphones are fed by VirtualMicrophone writers. It covers the page's layout, how the combo box
 * lists and stores the chosen input, and how the VoiceTestThread worker drives the level meter and
 * the source line. The worker is followed through restarts, device changes, removed sources and
 * sound-server restarts. All functions share m_Server: init resets it to the desk and headset
 * microphones, stores the desk and switches to Chinese, and cleanup resets the language and
 * flushes deferred deletions. QtTest runs the slots in the order declared, and
 * soundServerRestartDuringTest comes last because once it sets m_Restarted, init stops resetting
 * anything.
 */
#include "AudioSourceWatcher.h"
#include "ComboBoxStyle.h"
#include "ConfigManager.h"
#include "PulseAudioServer.h"
#include "SettingsTestSupport.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"
#include "VoiceSettingWidget.h"
#include "VoiceTestThread.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QToolButton>

#include <csignal>

// The audio page against the virtual microphones of a private sound server. With
// TALVIK_SOUND_SERVER=none the process has no sound server at all, with TALVIK_SOUND_SERVER=empty
// a server without any microphone; both run the test function noMicrophone only.

namespace {

// Microphone ids on the server; they are also the names that Qt and the page show, unless
// addMicrophone is given a description.
const QString kDesk = QStringLiteral("desk_mic");
const QString kHeadset = QStringLiteral("headset_mic");
const QString kUsb = QStringLiteral("usb_mic");

// Returns a null device when Qt lists no input of that name.
QAudioDeviceInfo deviceNamed(const QString &name)
{
    const QList<QAudioDeviceInfo> devices = ConfigManager::availableInputDevices();
    for (const QAudioDeviceInfo &device : devices) {
        if (device.deviceName() == name)
            return device;
    }
    return QAudioDeviceInfo();
}

// The texts in row order, compared as a whole so that both the entries and their order are
// checked.
QStringList comboTexts(QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// The level a block of one repeated sample value gives.
int levelOf(qint16 sample)
{
    // Computes the expected level with the worker's own function, with no page and no sound server
    // involved.
    const QByteArray block = VirtualMicrophone::constant(sample, 10);
    return VoiceTestThread::levelOf(block.constData(), block.size());
}

// The number of green segments the meter shows now.
int litSegments(QWidget *meter)
{
    const QImage image = meter->grab().toImage();
    // w is the width of one of eight segments laid out at a step of w + 7 pixels, and each segment
    // is sampled at its centre on the middle row. For example, a 330-pixel meter gives w = 337 / 8
    // - 7 = 35, sampled at x = 17, 59, 101 and so on.
    const int w = (meter->width() + 7) / 8 - 7;
    int lit = 0;
    for (int j = 0; j < 8; ++j) {
        // A segment counts as lit only when its centre pixel is exactly this colour; any other
        // colour counts as unlit.
        if (QColor(image.pixel(j * (w + 7) + w / 2, meter->height() / 2)) == QColor(0x32, 0xc7, 0x22))
            ++lit;
    }
    return lit;
}

} // namespace

class TestVoiceSettingWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noMicrophone();

    void form_data();
    void form();
    void deviceList();
    void namesTheDesktopShows();
    void storedDeviceMissingShowsFirst();
    void selectingDeviceStores();
    void changedDeviceListIgnored_data();
    void changedDeviceListIgnored();
    void levels_data();
    void levels();
    void restarts();
    void deviceChangeDuringTestFollows();
    void deviceGoneStartsNoWorker();
    void destructionStopsCapture();
    void sourceRemovedDuringTest();
    void soundServerRestartDuringTest_data();
    void soundServerRestartDuringTest();

private:
    // These helpers find the page's parts by object name and return null if the page has no such
    // child; meter also returns null if that child is not a VolumeTestWidget.
    VoiceSettingWidget::VolumeTestWidget *meter(VoiceSettingWidget &page) const;
    QToolButton *testButton(VoiceSettingWidget &page) const;
    QComboBox *combo(VoiceSettingWidget &page) const;
    QLabel *sourceLine(VoiceSettingWidget &page) const;

    // One server for the whole run; functions change its microphones and outputs, and near the end
    // they kill and restart the daemon itself.
    PulseAudioServer m_Server;
    // The server was restarted (the last tests do): Qt's list is an old one from then on.
    bool m_Restarted = false;
    // An empty m_Mode is the normal run with microphones; the values none and empty select the
    // runs in which only noMicrophone does anything.
    QString m_Mode;
    InterfaceLanguage m_Language;
};

VoiceSettingWidget::VolumeTestWidget *TestVoiceSettingWidget::meter(VoiceSettingWidget &page) const
{
    return dynamic_cast<VoiceSettingWidget::VolumeTestWidget *>(
        page.findChild<QWidget *>(QStringLiteral("view_mic_volume")));
}

QToolButton *TestVoiceSettingWidget::testButton(VoiceSettingWidget &page) const
{
    return page.findChild<QToolButton *>(QStringLiteral("btn_mic_test"));
}

QComboBox *TestVoiceSettingWidget::combo(VoiceSettingWidget &page) const
{
    return page.findChild<QComboBox *>(QStringLiteral("combo_mic"));
}

QLabel *TestVoiceSettingWidget::sourceLine(VoiceSettingWidget &page) const
{
    return page.findChild<QLabel *>(QStringLiteral("label_mic_source"));
}

void TestVoiceSettingWidget::initTestCase()
{
    m_Mode = qEnvironmentVariable("TALVIK_SOUND_SERVER");
    // With none, no client can reach a server; with empty, the server has no microphones;
    // otherwise it has the desk and headset microphones.
    if (m_Mode == QLatin1String("none"))
        QVERIFY2(m_Server.startUnreachable(), qPrintable(m_Server.errorString()));
    else if (m_Mode == QLatin1String("empty"))
        QVERIFY2(m_Server.start(), qPrintable(m_Server.errorString()));
    else
        QVERIFY2(m_Server.start({kDesk, kHeadset}), qPrintable(m_Server.errorString()));
}

void TestVoiceSettingWidget::init()
{
    // There is nothing to reset without microphones; after a restart Qt's list no longer follows
    // the server, so deviceNamed could not give the desk.
    if (!m_Mode.isEmpty() || m_Restarted)
        return;
    // Earlier functions add, remove or replace microphones, so each function starts again from
    // desk and headset, with the desk stored.
    QVERIFY2(m_Server.useMicrophones({kDesk, kHeadset}), qPrintable(m_Server.errorString()));
    ConfigManager::instance()->setAudioInputDevice(deviceNamed(kDesk));
    // The page's messages below are compared as Chinese texts.
    QVERIFY(m_Language.use(QStringLiteral("zh")));
}

void TestVoiceSettingWidget::cleanup()
{
    m_Language.reset();
    // Capture objects of finished tests go with the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestVoiceSettingWidget::noMicrophone()
{
    if (m_Mode.isEmpty())
        QSKIP("runs on a machine without microphones (TALVIK_SOUND_SERVER=none or empty)");
    QVERIFY(ConfigManager::instance()->audioInputDevice().isNull());
    QSignalSpy devices(ConfigManager::instance(), &ConfigManager::sig_AudioDeviceChanged);

    VoiceSettingWidget page;
    page.show();
    QCOMPARE(combo(page)->count(), 0);
    QCOMPARE(combo(page)->currentIndex(), -1);

    // A test without a microphone starts nothing and leaves the meter as it was.
    meter(page)->setVolumeValue(50);
    // Repeated clicks are tested, because none of them may start a worker, not just the first.
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(testButton(page), Qt::LeftButton);
        QVERIFY(page.findChildren<VoiceTestThread *>().isEmpty());
        // The page says why nothing is measured.
        QCOMPARE(sourceLine(page)->text(), m_Mode == QLatin1String("none")
                                               ? QStringLiteral("音频服务未运行")
                                               : QStringLiteral("没有可以测试的麦克风"));
    }
    QCOMPARE(meter(page)->value(), 50);
    // A value of 50 lights four of the eight segments, exactly as before the clicks.
    QCOMPARE(litSegments(meter(page)), 4);
    // The page never reported a device change to ConfigManager.
    QCOMPARE(devices.count(), 0);
}

void TestVoiceSettingWidget::form_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("zh") << QStringLiteral("zh");
    QTest::newRow("en") << QStringLiteral("en");
}

void TestVoiceSettingWidget::form()
{
    if (!m_Mode.isEmpty())
        QSKIP("needs microphones");
    QFETCH(QString, language);
    // The row's language replaces init's Chinese for this function only; cleanup resets it.
    QVERIFY(m_Language.use(language));
    const bool en = language == QLatin1String("en");
    VoiceSettingWidget page;
    page.show();
    // Sizes such as the meter's width are read only after the window is exposed and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    QCOMPARE(page.objectName(), QStringLiteral("VoiceSettingWidget"));
    QCOMPARE(page.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(page.layout()->objectName(), QStringLiteral("verticalLayout"));
    QCOMPARE(page.layout()->spacing(), 9);
    QCOMPARE(page.layout()->contentsMargins(), QMargins(30, 14, 30, 0));

    const auto widget = [&](const char *name) {
        return page.findChild<QWidget *>(QString::fromLatin1(name));
    };
    QStringList order;
    // Records each top-level layout item in order: a widget by its object name, and a spacer by
    // its size hint written as width x height.
    for (int i = 0; i < page.layout()->count(); ++i) {
        QLayoutItem *item = page.layout()->itemAt(i);
        order << (item->widget() ? item->widget()->objectName()
                                 : QStringLiteral("%1x%2")
                                       .arg(item->spacerItem()->sizeHint().width())
                                       .arg(item->spacerItem()->sizeHint().height()));
    }
    // The expected order is the device row, a 20x5 spacer, the test button, the meter row, the
    // source line and a 20x40 spacer.
    QCOMPARE(order, QStringList({QStringLiteral("widget"), QStringLiteral("20x5"),
                                 QStringLiteral("btn_mic_test"), QStringLiteral("widget_2"),
                                 QStringLiteral("label_mic_source"), QStringLiteral("20x40")}));
    // Says nothing until a test runs.
    QVERIFY(page.findChild<QLabel *>(QStringLiteral("label_mic_source"))->text().isEmpty());

    QCOMPARE(widget("widget")->minimumHeight(), 36);
    QCOMPARE(widget("widget")->maximumHeight(), 36);
    QCOMPARE(widget("widget")->layout()->spacing(), 20);
    QCOMPARE(widget("widget")->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    auto *label = page.findChild<QLabel *>(QStringLiteral("label"));
    QCOMPARE(label->text(), en ? QStringLiteral("microphone") : QStringLiteral("麦克风"));
    // At least 62 wide, as wide as its text needs.
    QCOMPARE(label->minimumWidth(), 62);
    // 16777215 is Qt's QWIDGETSIZE_MAX, which means no maximum width.
    QCOMPARE(label->maximumWidth(), 16777215);
    QCOMPARE(label->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(label->styleSheet(),
             QStringLiteral("QLabel{\nfont-size: 14px;\nfont-family: PingFangSC, "
                            "PingFangSC-Regular;\nfont-weight: 400;\ntext-align: left;\ncolor: "
                            "#181e33;\nline-height: 21px;\n}"));
    QCOMPARE(widget("widget")->layout()->itemAt(0)->widget(), label);
    QCOMPARE(widget("widget")->layout()->itemAt(1)->widget(), combo(page));

    QCOMPARE(combo(page)->minimumHeight(), 34);
    QCOMPARE(combo(page)->maximumSize(), QSize(288, 34));
    // The caption page's look.
    QCOMPARE(combo(page)->styleSheet(), settingsComboBoxStyleSheet());
    QVERIFY(qobject_cast<QStyledItemDelegate *>(combo(page)->itemDelegate()));
    // The delegate is owned by the page itself, not by the combo box.
    QCOMPARE(combo(page)->itemDelegate()->parent(), &page);

    QToolButton *test = testButton(page);
    QCOMPARE(test->text(), en ? QStringLiteral("Microphone test") : QStringLiteral("点击进行麦克风测试"));
    QCOMPARE(test->toolButtonStyle(), Qt::ToolButtonTextOnly);
    QCOMPARE(test->styleSheet(),
             QStringLiteral("QToolButton{\nbackground:transparent;\nfont-size: 14px;\nfont-family: "
                            "PingFangSC, PingFangSC-Regular;\nfont-weight: 400;\ntext-align: "
                            "left;\ncolor: #3a8bff;\nline-height: 21px;\n}"));

    QCOMPARE(widget("widget_2")->minimumHeight(), 20);
    QCOMPARE(widget("widget_2")->maximumHeight(), 20);
    QCOMPARE(widget("widget_2")->layout()->spacing(), 20);
    QCOMPARE(widget("widget_2")->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    auto *icon = page.findChild<QToolButton *>(QStringLiteral("toolButton"));
    QCOMPARE(icon->minimumSize(), QSize(20, 20));
    QCOMPARE(icon->maximumSize(), QSize(20, 20));
    QCOMPARE(icon->iconSize(), QSize(20, 20));
    QCOMPARE(icon->text(), QStringLiteral("..."));
    // Both sides are converted to ARGB32 so that only the pixels decide the comparison, not the
    // image formats.
    QCOMPARE(icon->icon().pixmap(40, 40).toImage().convertToFormat(QImage::Format_ARGB32),
             QImage(QStringLiteral(":/images/icon_microphone.png")).convertToFormat(QImage::Format_ARGB32));
    QCOMPARE(widget("widget_2")->layout()->itemAt(0)->widget(), icon);

    // The meter: 10 pixels high, the rest of its row wide; eight grey segments on a fresh page.
    VoiceSettingWidget::VolumeTestWidget *volume = meter(page);
    QVERIFY(volume);
    QCOMPARE(widget("widget_2")->layout()->itemAt(1)->widget(), volume);
    QCOMPARE(volume->height(), 10);
    // The meter fills its row except for the 20-pixel icon and the 20-pixel spacing, since the row
    // has no margins.
    QCOMPARE(volume->width(), widget("widget_2")->width() - 20 - 20);
    QCOMPARE(volume->value(), 0);
    QCOMPARE(litSegments(volume), 0);
}

void TestVoiceSettingWidget::deviceList()
{
    if (!m_Mode.isEmpty())
        QSKIP("needs microphones");
    // Stored before the page exists, so the page must select the headset when it builds its list.
    ConfigManager::instance()->setAudioInputDevice(deviceNamed(kHeadset));
    // A snapshot of the stored settings, used to prove that building the page writes nothing.
    const QMap<QString, QString> before = configOnDisk();
    QSignalSpy devices(ConfigManager::instance(), &ConfigManager::sig_AudioDeviceChanged);
    QSignalSpy updates(ConfigManager::instance(), &ConfigManager::sig_ConfigUpdate);

    VoiceSettingWidget page;
    // The test's microphones show their ids as the names the desktop shows.
    QCOMPARE(comboTexts(combo(page)), QStringList({kDesk, kHeadset}));
    for (int i = 0; i < combo(page)->count(); ++i) {
        QVERIFY(combo(page)->itemIcon(i).isNull());
        // Without a description, an item's data, which is the id the page stores, equals its text.
        QCOMPARE(combo(page)->itemData(i).toString(), combo(page)->itemText(i));
    }
    QCOMPARE(combo(page)->currentText(), kHeadset);
    QCOMPARE(devices.count(), 0);
    QCOMPARE(updates.count(), 0);
    QCOMPARE(configOnDisk(), before);
    // This also confirms that setAudioInputDevice above stored the headset's id under useDevName.
    QCOMPARE(before.value(QStringLiteral("useDevName")), kHeadset);
}

void TestVoiceSettingWidget::namesTheDesktopShows()
{
    if (!m_Mode.isEmpty())
        QSKIP("needs microphones");
    // A microphone the desktop names otherwise than its id: the page shows that name and stores
    // the id.
    QVERIFY2(m_Server.addMicrophone(kUsb, QStringLiteral("Yeti Stereo Microphone")),
             qPrintable(m_Server.errorString()));
    // The page is built only after both Qt and AudioSourceWatcher know about the new microphone.
    QVERIFY2(m_Server.waitUntilQtLists({kDesk, kHeadset, kUsb}), qPrintable(m_Server.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(AudioSourceWatcher::instance().hasSource(kUsb), 20000);

    VoiceSettingWidget page;
    QCOMPARE(comboTexts(combo(page)),
             QStringList({kDesk, kHeadset, QStringLiteral("Yeti Stereo Microphone")}));
    // The row shows the description, while its data holds the id.
    QCOMPARE(combo(page)->itemData(2).toString(), kUsb);
    QSignalSpy devices(ConfigManager::instance(), &ConfigManager::sig_AudioDeviceChanged);
    combo(page)->setCurrentIndex(2);
    // The pick emits one change signal, and the id, not the description, is written to useDevName.
    QCOMPARE(devices.count(), 1);
    QCOMPARE(configOnDisk().value(QStringLiteral("useDevName")), kUsb);
    QCOMPARE(ConfigManager::instance()->audioInputDevice(), deviceNamed(kUsb));

    // Chosen before, it is the current entry of a page opened later.
    VoiceSettingWidget reopened;
    QCOMPARE(reopened.findChild<QComboBox *>(QStringLiteral("combo_mic"))->currentText(),
             QStringLiteral("Yeti Stereo Microphone"));
}

void TestVoiceSettingWidget::storedDeviceMissingShowsFirst()
{
    if (!m_Mode.isEmpty())
        QSKIP("needs microphones");
    // The stored headset is then dropped from the server, which leaves usb as the first
    // microphone.
    ConfigManager::instance()->setAudioInputDevice(deviceNamed(kHeadset));
    QVERIFY(m_Server.useMicrophones({kUsb, kDesk}));
    QSignalSpy devices(ConfigManager::instance(), &ConfigManager::sig_AudioDeviceChanged);

    VoiceSettingWidget page;
    QCOMPARE(comboTexts(combo(page)), QStringList({kUsb, kDesk}));
    // The first row is shown but not stored: no signal is emitted, and the headset stays stored
    // both on disk and in ConfigManager.
    QCOMPARE(combo(page)->currentIndex(), 0);
    QCOMPARE(devices.count(), 0);
    QCOMPARE(configOnDisk().value(QStringLiteral("useDevName")), kHeadset);
    QCOMPARE(ConfigManager::instance()->audioInputDevice().deviceName(), kHeadset);
}

void TestVoiceSettingWidget::selectingDeviceStores()
{
    if (!m_Mode.isEmpty())
        QSKIP("needs microphones");
    VoiceSettingWidget page;
    // init stored the desk, so the desk is the current entry on a fresh page.
    QCOMPARE(combo(page)->currentText(), kDesk);
    QSignalSpy devices(ConfigManager::instance(), &ConfigManager::sig_AudioDeviceChanged);
    QSignalSpy updates(ConfigManager::instance(), &ConfigManager::sig_ConfigUpdate);

    // Each pick emits one sig_AudioDeviceChanged and writes useDevName at once.
    combo(page)->setCurrentIndex(1);
    QCOMPARE(devices.count(), 1);
    QCOMPARE(configOnDisk().value(QStringLiteral("useDevName")), kHeadset);
    QCOMPARE(ConfigManager::instance()->audioInputDevice(), deviceNamed(kHeadset));

    combo(page)->setCurrentIndex(0);
    QCOMPARE(devices.count(), 2);
    QCOMPARE(configOnDisk().value(QStringLiteral("useDevName")), kDesk);
    QCOMPARE(ConfigManager::instance()->audioInputDevice(), deviceNamed(kDesk));
    // sig_ConfigUpdate stays silent, because a device choice is reported only through the device
    // signal.
    QCOMPARE(updates.count(), 0);
}

void TestVoiceSettingWidget::changedDeviceListIgnored_data()
{
    // The page lists desk, headset, usb; then the microphones change under it and the user picks
    // a row of the old list.
    QTest::addColumn<QStringList>("now");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("stored"); // after the pick

    QTest::newRow("last one unplugged, picked") << QStringList({kDesk, kHeadset}) << 2 << kDesk;
    QTest::newRow("first one unplugged, the last picked") << QStringList({kHeadset, kUsb}) << 2 << kDesk;
    QTest::newRow("first one unplugged, the middle picked") << QStringList({kHeadset, kUsb}) << 1 << kDesk;
    QTest::newRow("all unplugged") << QStringList() << 1 << kDesk;
}

void TestVoiceSettingWidget::changedDeviceListIgnored()
{
    if (!m_Mode.isEmpty())
        QSKIP("needs microphones");
    QFETCH(QStringList, now);
    QFETCH(int, row);
    QFETCH(QString, stored);
    // usb is added here because init leaves only desk and headset.
    QVERIFY(m_Server.useMicrophones({kDesk, kHeadset, kUsb}));
    ConfigManager::instance()->setAudioInputDevice(deviceNamed(kDesk));

    VoiceSettingWidget page;
    QCOMPARE(comboTexts(combo(page)), QStringList({kDesk, kHeadset, kUsb}));
    // The server's list changes after the page has built its own list, so the combo box still
    // shows the old three.
    QVERIFY2(m_Server.useMicrophones(now), qPrintable(m_Server.errorString()));
    // Created after the change, so that only the pick below is counted.
    QSignalSpy devices(ConfigManager::instance(), &ConfigManager::sig_AudioDeviceChanged);

    // A pick by a row of the old list is neither signalled nor stored, even where that row still
    // names a present microphone, as in the middle-picked row.
    combo(page)->setCurrentIndex(row);
    QCOMPARE(devices.count(), 0);
    QCOMPARE(configOnDisk().value(QStringLiteral("useDevName")), stored);
    // The list shows the microphones there are now, with the stored one (or the first) current.
    QCOMPARE(comboTexts(combo(page)), now);
    // The list has been rebuilt from now. The current row is the desk's row, row 0 when the desk
    // is gone, or -1 when nothing is left. For example, in the middle-picked row now is headset,
    // usb: the desk is missing, storedRow is -1, and row 0 is current.
    const int storedRow = now.indexOf(stored);
    QCOMPARE(combo(page)->currentIndex(), now.isEmpty() ? -1 : qMax(storedRow, 0));

    // A pick from the fresh list is stored.
    if (now.size() > 1) {
        // Picks a row other than the current one, so that setCurrentIndex really changes the
        // selection.
        const int other = combo(page)->currentIndex() == 0 ? 1 : 0;
        combo(page)->setCurrentIndex(other);
        QCOMPARE(devices.count(), 1);
        QCOMPARE(configOnDisk().value(QStringLiteral("useDevName")), now.at(other));
    }
}

void TestVoiceSettingWidget::levels_data()
{
    QTest::addColumn<qint16>("primer"); // a different signal first, so that the meter must change
    QTest::addColumn<qint16>("sample");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("lit");

    // The rows pin 0→0, 100→10, 625→25, 10000→100 and -32768→181, each level being the integer
    // square root of the sample's magnitude. The lit counts pair 10 with no segments, 25 with two,
    // and 100 or more with all eight.
    QTest::newRow("silence") << qint16(10000) << qint16(0) << 0 << 0;
    QTest::newRow("constant 100") << qint16(10000) << qint16(100) << 10 << 0;
    QTest::newRow("constant 10000") << qint16(100) << qint16(10000) << 100 << 8;
    QTest::newRow("constant -32768") << qint16(100) << qint16(-32768) << 181 << 8;
    QTest::newRow("constant 625") << qint16(0) << qint16(625) << 25 << 2;
}

void TestVoiceSettingWidget::levels()
{
    if (!m_Mode.isEmpty())
        QSKIP("needs microphones");
    QFETCH(qint16, primer);
    QFETCH(qint16, sample);
    QFETCH(int, level);
    QFETCH(int, lit);
    // The level function is checked on its own first, so that a mismatch here is not blamed on
    // capture.
    QCOMPARE(levelOf(sample), level);

    VirtualMicrophone mic(m_Server.fifoPath(kDesk));
    mic.setFillSilence(false); // nothing between clips: the meter keeps the last level
    QVERIFY2(mic.start(), qPrintable(mic.errorString()));
    VoiceSettingWidget page;
    page.resize(410, 378);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTest::mouseClick(testButton(page), Qt::LeftButton);
    QCOMPARE(page.findChildren<VoiceTestThread *>().size(), 1);

    mic.play(VirtualMicrophone::constant(primer, 1500));
    // The test waits for the primer's level, so the final value can only come from the second
    // clip.
    QTRY_COMPARE_WITH_TIMEOUT(meter(page)->value(), levelOf(primer), 30000);
    const int clip = mic.play(VirtualMicrophone::constant(sample, 1500));
    // The clip is fully written before the meter is polled.
    QVERIFY(mic.waitFinished(clip));
    QTRY_COMPARE_WITH_TIMEOUT(meter(page)->value(), level, 30000);
    // Polled, because the meter repaints only after its value has changed.
    QTRY_COMPARE(litSegments(meter(page)), lit);
}

void TestVoiceSettingWidget::restarts()
{
    if (!m_Mode.isEmpty())
        QSKIP("needs microphones");
    ThreadMisuseCatcher catcher;
    VirtualMicrophone mic(m_Server.fifoPath(kDesk)); // silence between clips
    QVERIFY2(mic.start(), qPrintable(mic.errorString()));
    const QByteArray tone = VirtualMicrophone::tone(440, 300, 8000);
    {
        VoiceSettingWidget page;
        page.show();
        QPointer<VoiceTestThread> previous;
        // Fifty clicks in a row, each of which replaces the running microphone test.
        for (int i = 0; i < 50; ++i) {
            QTest::mouseClick(testButton(page), Qt::LeftButton);
            const QList<VoiceTestThread *> workers = page.findChildren<VoiceTestThread *>();
            QCOMPARE(workers.size(), 1);
            QVERIFY(workers.first()->isRunning());
            // A QPointer becomes null when its object is deleted, so the previous worker was gone
            // by the time the next click returned.
            QVERIFY(previous.isNull()); // the worker of the test before is gone
            previous = workers.first();
            // Some tests measure a sound before the next restart, others are restarted at once.
            if (i % 5 == 0) {
                // The meter is zeroed first, so value > 0 proves that this worker measured the
                // tone.
                meter(page)->setVolumeValue(0);
                mic.play(tone);
                QTRY_VERIFY_WITH_TIMEOUT(meter(page)->value() > 0, 30000);
            }
        }
        // One capture left open at the sound server.
        QTRY_COMPARE_WITH_TIMEOUT(recordStreams(), 1, 30000);

        // The last test measures.
        const QByteArray loud = VirtualMicrophone::constant(10000, 2000);
        // With no silence after the clip, the meter keeps the clip's level and the poll cannot
        // miss it.
        mic.setFillSilence(false);
        mic.play(loud);
        QTRY_COMPARE_WITH_TIMEOUT(meter(page)->value(), 100, 30000);
    }
    // After the page is destroyed, its recording at the server is closed.
    QTRY_COMPARE_WITH_TIMEOUT(recordStreams(), 0, 30000);
    QVERIFY2(catcher.caught().isEmpty(), qPrintable(catcher.caught().join(QLatin1Char('\n'))));
}

void TestVoiceSettingWidget::deviceChangeDuringTestFollows()
{
    if (!m_Mode.isEmpty())
        QSKIP("needs microphones");
    // Both microphones write only their clips, so each level reading comes from the clip that was
    // just played.
    VirtualMicrophone desk(m_Server.fifoPath(kDesk));
    desk.setFillSilence(false);
    QVERIFY(desk.start());
    VirtualMicrophone headset(m_Server.fifoPath(kHeadset));
    headset.setFillSilence(false);
    QVERIFY(headset.start());

    VoiceSettingWidget page;
    page.show();
    QTest::mouseClick(testButton(page), Qt::LeftButton);
    // Kept as a QPointer to show later that the device change reuses this same worker.
    QPointer<VoiceTestThread> worker = page.findChild<VoiceTestThread *>();
    QVERIFY(worker);
    desk.play(VirtualMicrophone::constant(10000, 1500));
    QTRY_COMPARE_WITH_TIMEOUT(meter(page)->value(), 100, 30000);
    QCOMPARE(sourceLine(page)->text(), QStringLiteral("正在测试：desk_mic"));

    // Another choice while the test runs: the same test measures the headset from now on.
    QSignalSpy devices(ConfigManager::instance(), &ConfigManager::sig_AudioDeviceChanged);
    combo(page)->setCurrentIndex(1);
    // The pick is stored, and no new worker replaces the running one.
    QCOMPARE(devices.count(), 1);
    QCOMPARE(page.findChild<VoiceTestThread *>(), worker.data());
    headset.play(VirtualMicrophone::constant(100, 1500));
    // Level 10 can only come from the headset clip, because the desk clip gives 100.
    QTRY_COMPARE_WITH_TIMEOUT(meter(page)->value(), 10, 30000);
    QCOMPARE(sourceLine(page)->text(), QStringLiteral("正在测试：headset_mic"));
    // One recording stream: the desk microphone's was closed.
    QTRY_COMPARE_WITH_TIMEOUT(recordStreams(), 1, 30000);
}

void TestVoiceSettingWidget::deviceGoneStartsNoWorker()
{
    if (!m_Mode.isEmpty())
        QSKIP("needs microphones");
    ConfigManager::instance()->setAudioInputDevice(deviceNamed(kHeadset));
    VoiceSettingWidget page;
    page.show();
    // A value that the click below must leave untouched.
    meter(page)->setVolumeValue(50);
    QVERIFY(m_Server.useMicrophones({kDesk}));

    // The sound server's list, not Qt's, tells that it is gone: the test starts nothing and says so
    // at once.
    QTest::mouseClick(testButton(page), Qt::LeftButton);
    QVERIFY(page.findChildren<VoiceTestThread *>().isEmpty());
    QCOMPARE(sourceLine(page)->text(), QStringLiteral("“headset_mic”不可用"));
    // No recording was opened, not even briefly.
    QCOMPARE(recordStreams(), 0);
    QCOMPARE(meter(page)->value(), 50);
    QCOMPARE(litSegments(meter(page)), 4);
}

void TestVoiceSettingWidget::destructionStopsCapture()
{
    if (!m_Mode.isEmpty())
        QSKIP("needs microphones");
    ThreadMisuseCatcher catcher;
    VirtualMicrophone mic(m_Server.fifoPath(kDesk));
    QVERIFY(mic.start());
    QPointer<VoiceTestThread> worker;
    {
        VoiceSettingWidget page;
        // The click logs this debug line; ignoreMessage keeps the line out of the output and fails
        // the function if it never appears.
        QTest::ignoreMessage(QtDebugMsg, "startMicTest..0000..");
        QTest::mouseClick(testButton(page), Qt::LeftButton);
        worker = page.findChild<VoiceTestThread *>();
        QVERIFY(worker);
        // The worker has opened its recording before the page goes out of scope.
        QTRY_COMPARE_WITH_TIMEOUT(recordStreams(), 1, 30000);
    }
    // The worker has finished and is gone with the page, and the recording is closed.
    QVERIFY(worker.isNull());
    QTRY_COMPARE_WITH_TIMEOUT(recordStreams(), 0, 30000);
    QVERIFY2(catcher.caught().isEmpty(), qPrintable(catcher.caught().join(QLatin1Char('\n'))));
}

void TestVoiceSettingWidget::sourceRemovedDuringTest()
{
    if (!m_Mode.isEmpty())
        QSKIP("needs microphones");
    // An output whose monitor the server would move a recording to when its source goes.
    QVERIFY2(m_Server.addOutput(QStringLiteral("spk"), QStringLiteral("Speakers")),
             qPrintable(m_Server.errorString()));
    VirtualMicrophone desk(m_Server.fifoPath(kDesk));
    desk.setFillSilence(false);
    QVERIFY(desk.start());
    VoiceSettingWidget page;
    page.show();
    QTest::mouseClick(testButton(page), Qt::LeftButton);
    // The meter first reads 100, so the drop to 0 below can be seen.
    desk.play(VirtualMicrophone::constant(10000, 1500));
    QTRY_COMPARE_WITH_TIMEOUT(meter(page)->value(), 100, 30000);

    QVERIFY2(m_Server.removeMicrophone(kDesk), qPrintable(m_Server.errorString()));
    // The test reports the gone source and measures nothing: no stream records the monitor.
    QTRY_COMPARE_WITH_TIMEOUT(sourceLine(page)->text(), QStringLiteral("“desk_mic”不可用"), 30000);
    // The meter drops to 0 once the source is gone.
    QCOMPARE(meter(page)->value(), 0);
    // Any stream that the server moved to the monitor must be closed as well.
    QTRY_COMPARE_WITH_TIMEOUT(recordStreams(), 0, 30000);

    // Back again: measured again by the same test.
    QVERIFY2(m_Server.addMicrophone(kDesk), qPrintable(m_Server.errorString()));
    // A new writer is needed, because the old fifo went away with the removed microphone.
    VirtualMicrophone again(m_Server.fifoPath(kDesk));
    again.setFillSilence(false);
    QVERIFY(again.start());
    again.play(VirtualMicrophone::constant(625, 1500));
    // 625 gives level 25, a value the earlier clip could not have left on the meter.
    QTRY_COMPARE_WITH_TIMEOUT(meter(page)->value(), 25, 30000);
    QCOMPARE(sourceLine(page)->text(), QStringLiteral("正在测试：desk_mic"));
    // Removed here, so later functions see no extra output.
    QVERIFY2(m_Server.removeOutput(QStringLiteral("spk")), qPrintable(m_Server.errorString()));
}

void TestVoiceSettingWidget::soundServerRestartDuringTest_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("comesBackWithSource");
    // SIGTERM lets the daemon shut down, while SIGKILL ends it at once; the last row brings the
    // server back without the desk microphone.
    QTest::newRow("SIGTERM, same source") << int(SIGTERM) << true;
    QTest::newRow("SIGKILL, same source") << int(SIGKILL) << true;
    QTest::newRow("SIGKILL, without the source") << int(SIGKILL) << false;
}

void TestVoiceSettingWidget::soundServerRestartDuringTest()
{
    if (!m_Mode.isEmpty())
        QSKIP("needs microphones");
    QFETCH(int, signal);
    QFETCH(bool, comesBackWithSource);
    ThreadMisuseCatcher catcher;
    // Qt's audio backend does not follow a restarted server (its list stays the old one), so from
    // the first restart on, the microphones are set up without asking it.
    if (m_Restarted) {
        // Rows after the first start from a freshly restarted server, because the previous row may
        // have left it killed or without the desk.
        m_Server.kill(SIGTERM);
        QVERIFY2(m_Server.restart({kDesk, kHeadset}), qPrintable(m_Server.errorString()));
    }
    // The page is built only after AudioSourceWatcher sees the desk.
    QTRY_VERIFY_WITH_TIMEOUT(AudioSourceWatcher::instance().hasSource(kDesk), 30000);
    // Stored by name, because after a restart deviceNamed could return a null device.
    ConfigManager::instance()->setAudioInputDeviceName(kDesk);
    // Set before any further check, so init stops resetting microphones from here on even if this
    // row fails.
    m_Restarted = true;

    VoiceSettingWidget page;
    page.show();
    QPointer<VoiceTestThread> worker;
    {
        // This writer lives only in this block and is destroyed right after the kill, since its
        // fifo goes away with the server.
        VirtualMicrophone desk(m_Server.fifoPath(kDesk));
        desk.setFillSilence(false);
        QVERIFY(desk.start());
        QTest::mouseClick(testButton(page), Qt::LeftButton);
        worker = page.findChild<VoiceTestThread *>();
        QVERIFY(worker);
        desk.play(VirtualMicrophone::constant(10000, 1500));
        QTRY_COMPARE_WITH_TIMEOUT(meter(page)->value(), 100, 30000);

        m_Server.kill(signal);
    }
    // The page stays responsive and says what happened.
    QTRY_COMPARE_WITH_TIMEOUT(sourceLine(page)->text(), QStringLiteral("音频服务未运行"), 30000);
    // The meter falls to 0 once the server is gone.
    QCOMPARE(meter(page)->value(), 0);

    if (comesBackWithSource) {
        // The running test takes the recording up again by itself.
        QVERIFY2(m_Server.restart({kDesk, kHeadset}), qPrintable(m_Server.errorString()));
        // A new writer on the desk fifo of the restarted server.
        VirtualMicrophone desk(m_Server.fifoPath(kDesk));
        desk.setFillSilence(false);
        QVERIFY(desk.start());
        desk.play(VirtualMicrophone::constant(625, 1500));
        QTRY_COMPARE_WITH_TIMEOUT(meter(page)->value(), 25, 30000);
        QCOMPARE(sourceLine(page)->text(), QStringLiteral("正在测试：desk_mic"));
        // The same worker took the recording up again, with no click needed.
        QCOMPARE(page.findChild<VoiceTestThread *>(), worker.data());
    } else {
        // A click while there is no server starts nothing and returns at once.
        QElapsedTimer click;
        click.start();
        QTest::mouseClick(testButton(page), Qt::LeftButton);
        // The click must return promptly instead of waiting for a server.
        QVERIFY2(click.elapsed() < 1000, qPrintable(QString::number(click.elapsed())));
        QVERIFY(page.findChildren<VoiceTestThread *>().isEmpty());
        QCOMPARE(sourceLine(page)->text(), QStringLiteral("音频服务未运行"));
        // Back without the chosen microphone: Qt may still list it, the page knows better.
        QVERIFY2(m_Server.restart({kHeadset}), qPrintable(m_Server.errorString()));
        // The test waits until the watcher has caught up with the restarted server before it
        // clicks.
        QTRY_VERIFY_WITH_TIMEOUT(AudioSourceWatcher::instance().hasSource(kHeadset), 30000);
        click.restart();
        QTest::mouseClick(testButton(page), Qt::LeftButton);
        QVERIFY2(click.elapsed() < 1000, qPrintable(QString::number(click.elapsed())));
        QCOMPARE(sourceLine(page)->text(), QStringLiteral("“desk_mic”不可用"));
        QVERIFY(page.findChildren<VoiceTestThread *>().isEmpty());
        // A page opened now lists what the server has, whatever Qt's old list holds.
        VoiceSettingWidget fresh;
        // Only the headset is listed, although Qt's old list may still hold the desk.
        QCOMPARE(comboTexts(combo(fresh)), QStringList({kHeadset}));
    }
    QVERIFY2(catcher.caught().isEmpty(), qPrintable(catcher.caught().join(QLatin1Char('\n'))));
}

TALVIK_TEST_MAIN(TestVoiceSettingWidget)
#include "TestVoiceSettingWidget.moc"
