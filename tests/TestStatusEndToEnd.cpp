#include "AudioCapture.h"
#include "CaptionWindowLookup.h"
#include "ConfigManager.h"
#include "FaultProxy.h"
#include "Logging.h"
#include "PipelineFixture.h"
#include "PulseAudioServer.h"
#include "RecognitionConnection.h"
#include "RecognitionStandIn.h"
#include "SettingWindow.h"
#include "SpeechRecognition.h"
#include "StatusStates.h"
#include "TestCertificates.h"
#include "TestMain.h"
#include "TranslationManager.h"
#include "TranslationMiniWindow.h"
#include "TranslationStandIn.h"
#include "TranslationWindow.h"
#include "VirtualMicrophone.h"

#include <QAudioDeviceInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTimer>
#include <memory>

using namespace CaptionWindowLookup;

// The service status as the user sees it in both caption windows, the caption bar with the mouse
// outside it included, while the real recognizer (SpeechRecognition::instance()) talks to the
// local stand-ins of both services and records a virtual microphone. Every state is brought about
// the way it happens to a user: a service that refuses, an address that leads nowhere, a
// certificate nobody trusts, a connection that goes silent, an answer with an error code, a
// microphone that is muted or not there.
//
// The recognizer lives as long as the process, so the scenarios run one after the other on it;
// each one ends with everything working again (cleanup()). With TALVIK_SOUND_SERVER=none (no sound
// server) or empty (a server without microphones) the process has no microphone at all; those
// registrations run the test function noMicrophone only.

namespace {

const QString kDeskMic = QStringLiteral("desk_mic");
// Saved in config.ini as the chosen microphone, and never plugged in.
const QString kAbsentMic = QStringLiteral("usb_headset");

// The user's own accounts, distinctive enough to be found in any log line.
constexpr qint64 kRecognitionAppId = 24681357;
const QString kRecognitionAppKey = QStringLiteral("OwnAsrKey7c2e9a4f1b8d");
const QString kWrongRecognitionAppKey = QStringLiteral("MistypedAsrKey5e1a7c3b");
const QString kTranslationAppId = QStringLiteral("20240101000123457");
const QString kTranslationSecretKey = QStringLiteral("OwnMtSecret3f9c1a7e6d");

// Short waits instead of the program's, so that every state shows within seconds.
constexpr int kFirstReconnectMs = 300;
constexpr int kMaxReconnectMs = 1000;
// Long enough that a refused account is not asked again while the test looks at it.
constexpr int kRefusedReconnectMs = 60000;
constexpr int kWorksAfterMs = 300;
constexpr int kMicrophoneSilenceMs = 1000;
constexpr int kWatchdogTimeoutMs = 1500;
constexpr int kTranslationTimeoutMs = 1000;
constexpr int kTranslationFirstRetryMs = 50;

constexpr int kWaitMs = 20000;

const QString kIconOk = QStringLiteral(":/images/icon_status_ok.png");
const QString kIconInfo = QStringLiteral(":/images/icon_status_info.png");
const QString kIconWarning = QStringLiteral(":/images/icon_status_warning.png");
const QString kIconError = QStringLiteral(":/images/icon_status_error.png");

// A port on which nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

QAudioDeviceInfo inputDevice(const QString &name)
{
    for (const QAudioDeviceInfo &device : ConfigManager::availableInputDevices()) {
        if (device.deviceName() == name)
            return device;
    }
    return QAudioDeviceInfo();
}

QString describe(const StatusIndicator *indicator)
{
    return QStringLiteral("visible %1, text \"%2\", tooltip \"%3\"")
        .arg(indicator->isVisible())
        .arg(StatusStates::textLabel(indicator)->text(), indicator->toolTip());
}

// A pattern that matches the text as it is.
QString exactly(const QString &text)
{
    return QRegularExpression::escape(text);
}

// Every line of the process's log, from the start of the test to its end. Never deleted: the
// capture thread may still log while the process ends.
LogRecorder *processLog()
{
    static LogRecorder *const log = new LogRecorder;
    return log;
}

} // namespace

class TestStatusEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void connectingThenChosenMicrophoneMissing();
    void listening();
    void silentMicrophone();
    void noMicrophone();
    void recognitionAccountRefused_data();
    void recognitionAccountRefused();
    void accountNeeded_data();
    void accountNeeded();
    void connectionFails_data();
    void connectionFails();
    void connectionWentSilentThenHandshakeTimesOut();
    void closedByService();
    void translationAccountRefused_data();
    void translationAccountRefused();
    void translationFailing_data();
    void translationFailing();
    void keysNeverLogged();

private:
    bool hasMicrophone() const { return m_SoundMode.isEmpty(); }
    // Keeps the virtual microphone speaking (a tone) while m_Speaking is set; silence otherwise.
    void feedMicrophone();
    // Saves the service settings as the service page does, into config.ini; the connection is
    // reopened with them at once.
    bool saveSettings(const ServiceSettings &settings);
    ServiceSettings ownSettings() const { return m_OwnSettings; }
    // A recognised sentence from the service, to be translated.
    bool speakSentence();
    // Waits for a new connection's START frame after `connectionsBefore` connections.
    bool waitForNewStart(int connectionsBefore);
    // Waits until the caption bar with the mouse outside shows a problem whose text matches the
    // pattern, then checks what both windows show of it.
    bool showsProblem(const QString &textPattern, const QStringList &toolTipParts, const QString &icon,
                      bool accountNeeded = false);
    // Waits until all works: nothing on the caption bar, "listening" in the main window.
    bool showsAllWorks();
    // Everything back to working: own accounts, the stand-ins answering, the microphone speaking.
    void restoreAllWorks();

    QString m_SoundMode;
    PulseAudioServer m_Sound;
    std::unique_ptr<VirtualMicrophone> m_Microphone;
    bool m_Speaking = true;
    QList<int> m_PendingClips;
    QTimer m_Feeder;

    RecognitionStandIn m_Recognition;
    RecognitionStandIn m_RogueRecognition;
    TranslationStandIn m_Translation;
    ServiceSettings m_OwnSettings;
    // Context of the stand-in's scripted reactions of one scenario; replaced to end them.
    std::unique_ptr<QObject> m_Reactions;
    int m_Sentences = 0;

    QPointer<TranslationWindow> m_Window;
    QPointer<TranslationMiniWindow> m_Bar;

    // What the windows showed the moment recognition started, before any answer.
    struct Snapshot
    {
        bool barVisible = false;
        QString barText;
        QString mainText;
        QImage barIcon;
    } m_AtStart;
};

void TestStatusEndToEnd::initTestCase()
{
    // Every category of the program on, as a user reporting a problem would run it.
    QLoggingCategory::setFilterRules(QStringLiteral("talvik.*.debug=true"));
    processLog();

    m_SoundMode = qEnvironmentVariable("TALVIK_SOUND_SERVER");
    if (m_SoundMode == QLatin1String("none")) {
        QVERIFY2(m_Sound.startUnreachable(), qPrintable(m_Sound.errorString()));
    } else if (m_SoundMode == QLatin1String("empty")) {
        QVERIFY2(m_Sound.start(), qPrintable(m_Sound.errorString()));
    } else {
        QVERIFY2(m_SoundMode.isEmpty(), qPrintable(m_SoundMode));
        QVERIFY2(m_Sound.start({kDeskMic}), qPrintable(m_Sound.errorString()));
        QVERIFY2(m_Sound.waitUntilQtLists({kDeskMic}), qPrintable(m_Sound.errorString()));
        m_Microphone.reset(new VirtualMicrophone(m_Sound.fifoPath(kDeskMic)));
        QVERIFY2(m_Microphone->start(), qPrintable(m_Microphone->errorString()));
        connect(&m_Feeder, &QTimer::timeout, this, [this] { feedMicrophone(); });
        m_Feeder.start(50);
        feedMicrophone();
    }

    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
    QVERIFY(m_Recognition.listen());
    QVERIFY(m_RogueRecognition.listen(TestCertificates::Server::Rogue));
    QVERIFY(m_Translation.listen());
    // The stand-ins know the user's accounts, and refuse any other.
    m_Recognition.setExpectedCredentials(kRecognitionAppId, kRecognitionAppKey);
    m_Recognition.setRefusesWrongCredentials(true);
    m_RogueRecognition.setExpectedCredentials(kRecognitionAppId, kRecognitionAppKey);
    m_Translation.setCredentials(kTranslationAppId, kTranslationSecretKey);
    m_Reactions.reset(new QObject);

    // The program's own config.ini, written before anything reads it.
    QMap<QString, QString> general{{QStringLiteral("Translation_From"), QStringLiteral("zh")},
                                   {QStringLiteral("Translation_To"), QStringLiteral("en")}};
    if (hasMicrophone())
        general.insert(QStringLiteral("useDevName"), kAbsentMic);
    const QString configPath = ConfigManager::defaultFilePath();
    QVERIFY(configPath.startsWith(TestEnvironment::root()));
    writeConfigIni(QFileInfo(configPath).path(),
                   {{QStringLiteral("recognitionUrl"), m_Recognition.url().toString()},
                    {QStringLiteral("recognitionAppId"), QString::number(kRecognitionAppId)},
                    {QStringLiteral("recognitionAppKey"), kRecognitionAppKey},
                    {QStringLiteral("translationUrl"), m_Translation.url().toString()},
                    {QStringLiteral("translationAppId"), kTranslationAppId},
                    {QStringLiteral("translationSecretKey"), kTranslationSecretKey},
                    {QStringLiteral("translationRequestsPerSecond"), QStringLiteral("10")},
                    {QStringLiteral("caCertificates"), TestCertificates::instance().caFile()}},
                   general);
    ConfigManager *config = ConfigManager::instance();
    QCOMPARE(config->filePath(), configPath);
    m_OwnSettings = config->serviceSettings();
    QCOMPARE(m_OwnSettings.recognitionAppKey, kRecognitionAppKey);
    QCOMPARE(m_OwnSettings.translationSecretKey, kTranslationSecretKey);
    QVERIFY(!m_OwnSettings.usesBuiltInRecognitionAccount());
    QVERIFY(!m_OwnSettings.usesBuiltInTranslationAccount());
    QCOMPARE(m_OwnSettings.extraCaCertificates.size(), 1);

    SpeechRecognition *recognizer = SpeechRecognition::instance();
    recognizer->setReconnectDelays(kFirstReconnectMs, kMaxReconnectMs, kRefusedReconnectMs, kWorksAfterMs);
    recognizer->capture()->setSilenceTimeout(kMicrophoneSilenceMs);
    auto *translation = recognizer->findChild<TranslationManager *>();
    QVERIFY(translation);
    translation->setDelays(kTranslationTimeoutMs, kTranslationFirstRetryMs, TranslationManager::kSlowdownMs);

    // As the program starts: the main window, then the caption bar in its place; the main window
    // is shown as well, so that both can be read at once.
    m_Window = new TranslationWindow;
    m_Window->resize(1200, 400);
    m_Window->show();
    m_Window->switchToMiniWindow();
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *bar = qobject_cast<TranslationMiniWindow *>(widget))
            m_Bar = bar;
    }
    QVERIFY(m_Bar);
    m_Window->show();
    QVERIFY(m_Bar->isVisible());
    m_Window->startSpeechRecognition();

    // Nothing has answered yet.
    const StatusIndicator *bar = StatusStates::indicator(m_Bar);
    m_AtStart = {bar->isVisible(), StatusStates::textLabel(bar)->text(),
                 StatusStates::textLabel(StatusStates::indicator(m_Window))->text(),
                 StatusStates::shownIcon(bar)};
}

void TestStatusEndToEnd::cleanupTestCase()
{
    // The recognizer is left before the stand-ins and the sound server go.
    SpeechRecognition::instance()->connection()->stop();
    SpeechRecognition::instance()->capture()->stop(SpeechRecognition::kExitWaitMs);
    m_Feeder.stop();
    if (m_Microphone)
        m_Microphone->stop();
    CaptionWindowLookup::deleteAllWindows();
}

void TestStatusEndToEnd::init()
{
    const bool forNoMicrophone = qstrcmp(QTest::currentTestFunction(), "noMicrophone") == 0;
    if (!hasMicrophone() && !forNoMicrophone)
        QSKIP("needs a microphone");
}

void TestStatusEndToEnd::cleanup()
{
    if (hasMicrophone())
        restoreAllWorks();
}

void TestStatusEndToEnd::feedMicrophone()
{
    // Two clips queued at all times, so the tone goes on without a gap.
    const QList<int> pending = m_PendingClips;
    m_PendingClips.clear();
    for (const int clip : pending) {
        if (!m_Microphone->isFinished(clip))
            m_PendingClips.append(clip);
    }
    while (m_Speaking && m_PendingClips.size() < 2)
        m_PendingClips.append(m_Microphone->play(VirtualMicrophone::tone(440, 400)));
}

bool TestStatusEndToEnd::saveSettings(const ServiceSettings &settings)
{
    ConfigManager *config = ConfigManager::instance();
    QSignalSpy saved(config, &ConfigManager::sig_ServiceSettingsSaved);
    config->saveServiceSettings(settings, ConfigManager::SecretPlace::ConfigFile);
    bool ok = false;
    [&] {
        QVERIFY(saved.wait(kWaitMs));
        QCOMPARE(saved.first().at(0).value<ConfigManager::SaveResult>(), ConfigManager::SaveResult::Saved);
        ok = true;
    }();
    return ok;
}

bool TestStatusEndToEnd::speakSentence()
{
    return m_Recognition.sendResult(QStringLiteral("FIN_TEXT"),
                                    QStringLiteral("第%1句话。").arg(++m_Sentences));
}

bool TestStatusEndToEnd::waitForNewStart(int connectionsBefore)
{
    bool ok = false;
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT(m_Recognition.connections().size() > connectionsBefore &&
                                     m_Recognition.connections().last().startNs >= 0 &&
                                     m_Recognition.isClientConnected(),
                                 kWaitMs);
        ok = true;
    }();
    return ok;
}

bool TestStatusEndToEnd::showsProblem(const QString &textPattern, const QStringList &toolTipParts,
                                      const QString &icon, bool accountNeeded)
{
    bool ok = false;
    [&] {
        const QRegularExpression text(QStringLiteral("^(?:%1)$").arg(textPattern));
        QVERIFY(text.isValid());
        StatusIndicator *bar = StatusStates::indicator(m_Bar);
        QVERIFY(bar);
        const auto tellsAll = [&] {
            for (const QString &part : toolTipParts) {
                if (!bar->toolTip().contains(part))
                    return false;
            }
            return true;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
            bar->isVisible() && text.match(StatusStates::textLabel(bar)->text()).hasMatch() && tellsAll(),
            qUtf8Printable(describe(bar)), kWaitMs);

        // The mouse is outside the bar: its title strip is hidden, and the status floats on its
        // own above the captions, not over them.
        QVERIFY(!titleBar(m_Bar)->isVisible());
        QVERIFY(bar->isFloating());
        QVERIFY(bar->parentWidget() != titleBar(m_Bar));
        const QRect shown(bar->mapTo(m_Bar, QPoint()), bar->size());
        QVERIFY(m_Bar->rect().contains(shown));
        QVERIFY(!shown.intersects(captionView(m_Bar)->geometry()));
        QCOMPARE(StatusStates::shownIcon(bar), StatusStates::expectedIcon(icon));
        QCOMPARE(bar->cursor().shape(), accountNeeded ? Qt::PointingHandCursor : Qt::ArrowCursor);

        // The main window's title strip tells the same.
        StatusIndicator *main = StatusStates::indicator(m_Window);
        QVERIFY(main->isVisible());
        QCOMPARE(main->parentWidget(), titleBar(m_Window));
        QCOMPARE(StatusStates::textLabel(main)->text(), StatusStates::textLabel(bar)->text());
        QCOMPARE(main->toolTip(), bar->toolTip());
        QCOMPARE(StatusStates::shownIcon(main), StatusStates::shownIcon(bar));
        QCOMPARE(main->cursor().shape(), bar->cursor().shape());
        qInfo("shown: %s", qUtf8Printable(describe(bar)));
        ok = true;
    }();
    return ok;
}

bool TestStatusEndToEnd::showsAllWorks()
{
    bool ok = false;
    [&] {
        StatusIndicator *bar = StatusStates::indicator(m_Bar);
        StatusIndicator *main = StatusStates::indicator(m_Window);
        QTRY_VERIFY2_WITH_TIMEOUT(!bar->isVisible() &&
                                      StatusStates::textLabel(main)->text() == QStringLiteral("正在收听"),
                                  qUtf8Printable(describe(bar)), kWaitMs);
        QVERIFY(!titleBar(m_Bar)->isVisible());
        QVERIFY(main->isVisible());
        QCOMPARE(main->toolTip(), QStringLiteral("已连接识别服务，正在发送声音"));
        QCOMPARE(StatusStates::shownIcon(main), StatusStates::expectedIcon(kIconOk));
        ok = true;
    }();
    return ok;
}

void TestStatusEndToEnd::restoreAllWorks()
{
    m_Reactions.reset(new QObject);
    m_Translation.setMode(TranslationStandIn::Mode::Success);
    m_Speaking = true;
    SpeechRecognition::instance()->setConnectionTimeouts(SpeechRecognition::kHandshakeTimeoutMs,
                                                         SpeechRecognition::kSilenceTimeoutMs);
    QList<QPointer<SettingWindow>> settingWindows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *settings = qobject_cast<SettingWindow *>(widget))
            settingWindows.append(settings);
    }
    for (const QPointer<SettingWindow> &settings : qAsConst(settingWindows))
        delete settings.data();
    ConfigManager *config = ConfigManager::instance();
    if (config->savedAudioInputDeviceName() != kDeskMic)
        config->setAudioInputDevice(inputDevice(kDeskMic));
    const int connections = m_Recognition.connections().size();
    QVERIFY(saveSettings(ownSettings()));
    QVERIFY(waitForNewStart(connections));
    // A translation that works clears any translation problem.
    QVERIFY(speakSentence());
    QVERIFY(showsAllWorks());
}

void TestStatusEndToEnd::connectingThenChosenMicrophoneMissing()
{
    // Before any answer: connecting, on the bar too.
    QVERIFY(m_AtStart.barVisible);
    QCOMPARE(m_AtStart.barText, QStringLiteral("正在连接识别服务…"));
    QCOMPARE(m_AtStart.mainText, m_AtStart.barText);
    QCOMPARE(m_AtStart.barIcon, StatusStates::expectedIcon(kIconInfo));

    // config.ini names a microphone that is not there; the one that is gets used instead.
    QVERIFY(inputDevice(kAbsentMic).isNull());
    QVERIFY(showsProblem(exactly(QStringLiteral("找不到所选麦克风")), {kAbsentMic, kDeskMic}, kIconWarning));

    // The user picks the microphone that is there: all works, and the bar shows nothing.
    ConfigManager::instance()->setAudioInputDevice(inputDevice(kDeskMic));
    QVERIFY(showsAllWorks());
}

void TestStatusEndToEnd::listening()
{
    // Audio flows to the service: the caption bar shows no status at all, the main window
    // "listening".
    const int bytes = m_Recognition.audio().size();
    QTRY_VERIFY_WITH_TIMEOUT(m_Recognition.audio().size() > bytes + 16000, kWaitMs);
    QVERIFY(showsAllWorks());
    QVERIFY(!StatusStates::indicator(m_Bar)->isVisible());
}

void TestStatusEndToEnd::silentMicrophone()
{
    m_Speaking = false;
    QVERIFY(showsProblem(exactly(QStringLiteral("麦克风没有声音")), {QStringLiteral("没有收到声音")},
                         kIconWarning));

    // Sound again: gone from the bar.
    m_Speaking = true;
    feedMicrophone();
    QVERIFY(showsAllWorks());
}

void TestStatusEndToEnd::noMicrophone()
{
    if (hasMicrophone())
        QSKIP("runs on a machine without microphones (TALVIK_SOUND_SERVER=none or empty)");
    QVERIFY(ConfigManager::availableInputDevices().isEmpty());
    // The connection itself works, long enough to count as working: audio is what is missing.
    QVERIFY(waitForNewStart(0));
    QVERIFY(m_Recognition.connections().last().startFrameOk);
    QTest::qWait(2 * kWorksAfterMs);
    QVERIFY(m_Recognition.isClientConnected());
    if (m_SoundMode == QLatin1String("none")) {
        // No sound server at all: it is not running, and recording resumes once it is.
        QVERIFY(showsProblem(exactly(QStringLiteral("音频服务未运行")),
                             {QStringLiteral("声音服务器（PulseAudio）没有运行")}, kIconError));
        return;
    }
    QVERIFY(showsProblem(exactly(QStringLiteral("未找到麦克风")), {QStringLiteral("没有可以录音的麦克风")},
                         kIconWarning));
}

void TestStatusEndToEnd::recognitionAccountRefused_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("errNo");
    QTest::addColumn<QString>("errMsg");

    QTest::newRow("-3004: wrong app key") << "wrongKey" << -3004 << "auth failed";
    QTest::newRow("-3008: START parameters") << "error" << -3008 << "invalid dev_pid";
    QTest::newRow("other error, then closed before any result") << "error" << -3005 << "speech quality error";
}

void TestStatusEndToEnd::recognitionAccountRefused()
{
    QFETCH(QString, scenario);
    QFETCH(int, errNo);
    QFETCH(QString, errMsg);

    if (scenario == QLatin1String("wrongKey")) {
        // The user's own app id, with a mistyped key: the service answers -3004 and closes.
        ServiceSettings mistyped = ownSettings();
        mistyped.recognitionAppKey = kWrongRecognitionAppKey;
        QVERIFY(saveSettings(mistyped));
    } else {
        // The service answers the next START frame with an error message and closes.
        connect(&m_Recognition, &RecognitionStandIn::sig_StartFrameReceived, m_Reactions.get(),
                [this, errNo, errMsg, context = m_Reactions.get()] {
                    m_Recognition.sendText(
                        QStringLiteral("{\"err_no\":%1,\"err_msg\":\"%2\",\"type\":\"ERROR\"}")
                            .arg(errNo)
                            .arg(errMsg));
                    QTimer::singleShot(200, context, [this] { m_Recognition.dropConnection(); });
                });
        m_Recognition.dropConnection();
    }
    QVERIFY(showsProblem(exactly(QStringLiteral("识别服务拒绝了账号（%1）").arg(errNo)),
                         {QString::number(errNo), errMsg, QStringLiteral("秒后重试")}, kIconError));
}

void TestStatusEndToEnd::accountNeeded_data()
{
    QTest::addColumn<bool>("recognition");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("toolTipParts");

    QTest::newRow("recognition: built-in account")
        << true << QStringLiteral("需要识别服务账号：点击设置")
        << QStringList{QStringLiteral("-3004"), QStringLiteral("auth failed"), QStringLiteral("服务设置")};
    QTest::newRow("translation: built-in account")
        << false << QStringLiteral("需要翻译服务账号：点击设置")
        << QStringList{QStringLiteral("52003"), QStringLiteral("UNAUTHORIZED USER"),
                       QStringLiteral("服务设置")};
}

void TestStatusEndToEnd::accountNeeded()
{
    QFETCH(bool, recognition);
    QFETCH(QString, text);
    QFETCH(QStringList, toolTipParts);

    // The built-in placeholder account, which the service does not take.
    ServiceSettings builtIn = ownSettings();
    const ServiceSettings defaults = ServiceSettings::defaults();
    if (recognition) {
        builtIn.recognitionAppId = defaults.recognitionAppId;
        builtIn.recognitionAppKey = defaults.recognitionAppKey;
    } else {
        builtIn.translationAppId = defaults.translationAppId;
        builtIn.translationSecretKey = defaults.translationSecretKey;
    }
    const int connections = m_Recognition.connections().size();
    QVERIFY(saveSettings(builtIn));
    if (!recognition) {
        QVERIFY(waitForNewStart(connections));
        QVERIFY(speakSentence());
    }
    QVERIFY(showsProblem(exactly(text), toolTipParts, kIconError, true));

    // A click on it, on the bar with the mouse outside, opens the page where accounts are entered.
    QTest::mouseClick(StatusStates::indicator(m_Bar), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    SettingWindow *settings = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *found = qobject_cast<SettingWindow *>(widget))
            settings = found;
    }
    QVERIFY(settings);
    QVERIFY(settings->isVisible());
    const auto *pages = settings->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    QVERIFY(pages);
    QCOMPARE(QString::fromLatin1(pages->currentWidget()->metaObject()->className()),
             QStringLiteral("ServiceSettingWidget"));
}

void TestStatusEndToEnd::connectionFails_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("why");
    QTest::addColumn<QStringList>("toolTipParts");

    QTest::newRow("host not found") << "host" << QStringLiteral("找不到服务器") << QStringList();
    QTest::newRow("connection refused") << "port" << QStringLiteral("连接被拒绝") << QStringList();
    // With the socket's own words.
    QTest::newRow("certificate not trusted")
        << "certificate" << QStringLiteral("证书不受信任") << QStringList{QStringLiteral("self-signed")};
}

void TestStatusEndToEnd::connectionFails()
{
    QFETCH(QString, scenario);
    QFETCH(QString, why);
    QFETCH(QStringList, toolTipParts);
    toolTipParts.prepend(why);

    ServiceSettings elsewhere = ownSettings();
    if (scenario == QLatin1String("host"))
        elsewhere.recognitionUrl.setHost(QStringLiteral("no-such-host.invalid"));
    else if (scenario == QLatin1String("port"))
        elsewhere.recognitionUrl.setPort(closedPort());
    else
        elsewhere.recognitionUrl = m_RogueRecognition.url();
    QVERIFY(saveSettings(elsewhere));
    QVERIFY(showsProblem(QStringLiteral("\\d+ 秒后重新连接：") + exactly(why), toolTipParts, kIconWarning));
    // Attempts go on, and keep telling why.
    QTest::qWait(kMaxReconnectMs + 200);
    QVERIFY(showsProblem(QStringLiteral("\\d+ 秒后重新连接：") + exactly(why), toolTipParts, kIconWarning));
}

void TestStatusEndToEnd::connectionWentSilentThenHandshakeTimesOut()
{
    // Through a relay whose path can go dead without closing.
    FaultProxy proxy;
    QVERIFY(proxy.listen(quint16(m_Recognition.url().port())));
    ServiceSettings relayed = ownSettings();
    relayed.recognitionUrl.setPort(proxy.port());
    SpeechRecognition::instance()->setConnectionTimeouts(kWatchdogTimeoutMs, kWatchdogTimeoutMs);
    const int connections = m_Recognition.connections().size();
    QVERIFY(saveSettings(relayed));
    QVERIFY(waitForNewStart(connections));
    QVERIFY(showsAllWorks());

    // The open connection goes silent; the next ones never get through their handshake.
    proxy.setFrozen(true);
    const QString countdown = QStringLiteral("\\d+ 秒后重新连接：");
    QVERIFY(showsProblem(countdown + exactly(QStringLiteral("连接无响应")), {QStringLiteral("连接无响应")},
                         kIconWarning));
    QVERIFY(showsProblem(countdown + exactly(QStringLiteral("握手超时")), {QStringLiteral("握手超时")},
                         kIconWarning));
}

void TestStatusEndToEnd::closedByService()
{
    // After a result, the service sends an error message and closes, on every connection.
    const QString errMsg = QStringLiteral("audio idle too long");
    connect(
        &m_Recognition, &RecognitionStandIn::sig_StartFrameReceived, m_Reactions.get(),
        [this, errMsg, context = m_Reactions.get()] {
            m_Recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("你好"));
            QTimer::singleShot(100, context, [this, errMsg] {
                m_Recognition.sendText(
                    QStringLiteral("{\"err_no\":-3005,\"err_msg\":\"%1\",\"type\":\"ERROR\"}").arg(errMsg));
            });
            QTimer::singleShot(300, context, [this] { m_Recognition.dropConnection(); });
        });
    m_Recognition.dropConnection();
    QVERIFY(showsProblem(QStringLiteral("\\d+ 秒后重新连接：") + exactly(QStringLiteral("服务关闭了连接")),
                         {QStringLiteral("服务关闭了连接"), QStringLiteral("-3005"), errMsg}, kIconWarning));
}

void TestStatusEndToEnd::translationAccountRefused_data()
{
    QTest::addColumn<QString>("code");
    for (const char *code : {"52003", "54001", "54004", "58000", "58001", "58002", "90107"})
        QTest::newRow(code) << QString::fromLatin1(code);
}

void TestStatusEndToEnd::translationAccountRefused()
{
    QFETCH(QString, code);
    const QString errorMsg = QStringLiteral("refused by the service, code %1").arg(code);
    m_Translation.setMode(TranslationStandIn::Mode::Custom);
    m_Translation.setCustomBody(
        QStringLiteral("{\"error_code\":\"%1\",\"error_msg\":\"%2\"}").arg(code, errorMsg).toUtf8());
    QVERIFY(speakSentence());
    QVERIFY(showsProblem(exactly(QStringLiteral("翻译服务拒绝了账号（%1）").arg(code)), {code, errorMsg},
                         kIconError));
}

void TestStatusEndToEnd::translationFailing_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("detail");

    QTest::newRow("HTTP 500") << int(TranslationStandIn::Mode::HttpError)
                              << QStringLiteral("Internal Server Error");
    QTest::newRow("no answer") << int(TranslationStandIn::Mode::Never) << QStringLiteral("秒内没有回答");
    QTest::newRow("unusable answer") << int(TranslationStandIn::Mode::Garbage)
                                     << QStringLiteral("翻译服务的回答无法使用");
}

void TestStatusEndToEnd::translationFailing()
{
    QFETCH(int, mode);
    QFETCH(QString, detail);
    m_Translation.setMode(TranslationStandIn::Mode(mode));
    QVERIFY(speakSentence());
    QVERIFY(showsProblem(exactly(QStringLiteral("翻译失败")), {detail}, kIconWarning));
}

void TestStatusEndToEnd::keysNeverLogged()
{
    LogRecorder *log = processLog();
    using Category = const QLoggingCategory &(*)();
    for (const Category category :
         {&lcApp, &lcRecognition, &lcCapture, &lcTranslation, &lcWindows, &lcSettings})
        QVERIFY2(category().isDebugEnabled(), category().categoryName());

    // A run that connected, reconnected, translated and failed to translate (whatever ran before
    // did more of all this).
    const int connections = m_Recognition.connections().size();
    m_Recognition.dropConnection();
    QVERIFY(waitForNewStart(connections));
    QVERIFY(m_Recognition.connections().last().startFrameOk);
    const int requests = m_Translation.requests().size();
    QVERIFY(speakSentence());
    QTRY_VERIFY_WITH_TIMEOUT(m_Translation.requests().size() > requests, kWaitMs);
    QVERIFY(m_Translation.requests().last().signatureOk);
    QVERIFY(showsAllWorks());
    m_Translation.setMode(TranslationStandIn::Mode::Custom);
    m_Translation.setCustomBody(
        QByteArrayLiteral("{\"error_code\":\"54004\",\"error_msg\":\"Insufficient balance\"}"));
    QVERIFY(speakSentence());
    QVERIFY(showsProblem(exactly(QStringLiteral("翻译服务拒绝了账号（54004）")), {QStringLiteral("54004")},
                         kIconError));

    const QStringList lines = log->lines();
    // The log is the whole run's, with the program's own lines in it: the START frames (key
    // masked), the reconnections and the translation replies.
    const QStringList starts = log->withLabel(QStringLiteral("sendText:"));
    QVERIFY2(starts.size() >= 2, qPrintable(QString::number(starts.size())));
    QVERIFY2(starts.last().contains(QStringLiteral("\\\"appkey\\\":\\\"Ow***\\\"")),
             qPrintable(starts.last()));
    QVERIFY(log->count(QStringLiteral("reconnecting in")) > 0);
    QVERIFY(!lines.filter(QStringLiteral("trans_result")).isEmpty());
    QVERIFY(!lines.filter(QStringLiteral("54004")).isEmpty());

    // Neither key, nor what follows the two characters the masked START frame shows.
    for (const QString &key : {kRecognitionAppKey, kWrongRecognitionAppKey, kTranslationSecretKey}) {
        for (const QString &line : lines)
            QVERIFY2(!line.contains(key) && !line.contains(key.mid(2)), qPrintable(line));
    }
}

TALVIK_TEST_MAIN(TestStatusEndToEnd)
#include "TestStatusEndToEnd.moc"
