#include "ConfigManager.h"
#include "DeepgramStandIn.h"
#include "PipelineFixture.h"
#include "PrivateKeyring.h"
#include "RecognitionProbe.h"
#include "ServiceSettingWidget.h"
#include "TestCertificates.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "VoskStandIn.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopedPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Used in the rows expected to work and to make the page saveable; the wrong-key row sends a
// different string and expects the 401 message.
const QString kDeepgramKey = QStringLiteral("dg-test-key-0001");

} // namespace

// The recognition half of the Service page: the provider choice shows one provider's fields at a
// time, each provider's Test button tries it against its service's stand-in, and saving stores
// the choice (a config.ini of the first service stays as it was).
class TestRecognitionServiceFields : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void oneProvidersFieldsAtATime_data();
    void oneProvidersFieldsAtATime();
    void testButtons_data();
    void testButtons();
    void deepgramNeedsAKey();
    void saveStoresTheChoice_data();
    void saveStoresTheChoice();

private:
    void createPage();
    void choose(const QString &provider);
    template <typename T> T *child(const char *name) const
    {
        // Searches all descendants by object name; on a miss it logs the name, so a failing run
        // shows which widget was not found, and returns null.
        T *found = m_Page->findChild<T *>(QLatin1String(name));
        if (!found)
            qWarning("no child %s", name);
        return found;
    }

    PrivateKeyring m_Bus;
    VoskStandIn m_Vosk;
    DeepgramStandIn m_Deepgram;
    // Recreated in init, so every test starts from its own config.ini.
    QScopedPointer<QTemporaryDir> m_Dir;
    QString m_Path;
    QScopedPointer<ConfigManager> m_Config;
    // A QPointer becomes null if the widget is destroyed elsewhere, so cleanup's delete does not
    // act on a stale pointer.
    QPointer<ServiceSettingWidget> m_Page;
};

void TestRecognitionServiceFields::initTestCase()
{
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
    // A session bus without any keyring: keys go to config.ini when asked to.
    QVERIFY2(m_Bus.start(PrivateKeyring::Mode::BusOnly), qPrintable(m_Bus.errorString()));
    // Must be set before any page or ConfigManager touches the session bus, so the program only
    // sees the keyring-less private bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_Bus.busAddress().toLocal8Bit());
    QVERIFY(m_Vosk.listen(false));
    QVERIFY(m_Deepgram.listen());
}

void TestRecognitionServiceFields::init()
{
    m_Dir.reset(new QTemporaryDir);
    QVERIFY(m_Dir->isValid());
    // The config holds only the test CA file; every other setting starts at its default.
    m_Path = writeConfigIni(m_Dir->path(),
                            {{QStringLiteral("caCertificates"), TestCertificates::instance().caFile()}});
    m_Config.reset(new ConfigManager(m_Path));
    // Deepgram is asked for the pair's spoken language.
    m_Config->setTranslationLanguage(QStringLiteral("zh"), QStringLiteral("en"));
}

void TestRecognitionServiceFields::cleanup()
{
    // The page was built on m_Config's pointer, so it is deleted before the ConfigManager it uses.
    delete m_Page.data();
    m_Config.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!m_Vosk.isClientConnected() && !m_Deepgram.isClientConnected(), 5000);
}

void TestRecognitionServiceFields::createPage()
{
    m_Page = new ServiceSettingWidget(m_Config.data(), nullptr);
    // Set before the page is shown, so every Test click in these tests runs with these probe
    // timings.
    m_Page->findChild<RecognitionProbe *>()->setTimings(3000, 20, 400);
    m_Page->resize(640, 900);
    m_Page->show();
    // Until the window is exposed, isVisible and mouse clicks would not reflect the laid-out page.
    QVERIFY(QTest::qWaitForWindowExposed(m_Page));
}

void TestRecognitionServiceFields::choose(const QString &provider)
{
    QComboBox *choice = child<QComboBox>("combo_recognition_provider");
    // Maps vosk to 1, deepgram to 2 and anything else to 0; for example, "baidu" selects index 0,
    // the same index the page shows for a config without a stored provider.
    const int index = provider == QLatin1String("vosk") ? 1 : provider == QLatin1String("deepgram") ? 2 : 0;
    choice->setCurrentIndex(index);
}

void TestRecognitionServiceFields::oneProvidersFieldsAtATime_data()
{
    QTest::addColumn<QString>("provider");
    QTest::newRow("baidu") << "baidu";
    QTest::newRow("vosk") << "vosk";
    QTest::newRow("deepgram") << "deepgram";
}

void TestRecognitionServiceFields::oneProvidersFieldsAtATime()
{
    QFETCH(QString, provider);
    createPage();
    // The stored choice is the first service.
    QCOMPARE(child<QComboBox>("combo_recognition_provider")->currentIndex(), 0);
    choose(provider);
    // Each field is visible only for its own provider; for the "vosk" row, only the Vosk URL and
    // its Test button are shown.
    QCOMPARE(child<QLineEdit>("edit_recognition_app_id")->isVisible(), provider == QLatin1String("baidu"));
    QCOMPARE(child<QPushButton>("btn_test_recognition")->isVisible(), provider == QLatin1String("baidu"));
    QCOMPARE(child<QLineEdit>("edit_vosk_url")->isVisible(), provider == QLatin1String("vosk"));
    QCOMPARE(child<QPushButton>("btn_test_vosk")->isVisible(), provider == QLatin1String("vosk"));
    QCOMPARE(child<QLineEdit>("edit_deepgram_key")->isVisible(), provider == QLatin1String("deepgram"));
    QCOMPARE(child<QLineEdit>("edit_deepgram_model")->isVisible(), provider == QLatin1String("deepgram"));
    QCOMPARE(child<QPushButton>("btn_test_deepgram")->isVisible(), provider == QLatin1String("deepgram"));
    // The translation rows stay as they are.
    QVERIFY(child<QLineEdit>("edit_translation_app_id")->isVisible());
    // Defaults shown for the others.
    QCOMPARE(child<QLineEdit>("edit_vosk_url")->text(), QStringLiteral("ws://127.0.0.1:2700"));
    // Default values fill the other providers' fields even while those fields are hidden.
    QCOMPARE(child<QLineEdit>("edit_deepgram_model")->text(), QStringLiteral("nova-3"));
    QCOMPARE(child<QLineEdit>("edit_deepgram_url")->text(),
             QStringLiteral("wss://api.deepgram.com/v1/listen"));
}

void TestRecognitionServiceFields::testButtons_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<bool>("works");
    QTest::addColumn<QString>("said");
    QTest::newRow("vosk") << "vosk" << QString() << true << true << "可以使用";
    QTest::newRow("vosk down") << "vosk" << QString() << false << false << "服务器拒绝了连接";
    QTest::newRow("deepgram") << "deepgram" << kDeepgramKey << true << true << "可以使用";
    QTest::newRow("deepgram wrong key") << "deepgram"
                                        << "dg-wrong" << true << false << "服务拒绝了密钥（401）";
}

void TestRecognitionServiceFields::testButtons()
{
    QFETCH(QString, provider);
    QFETCH(QString, key);
    QFETCH(bool, serverUp);
    QFETCH(bool, works);
    QFETCH(QString, said);
    // The port is read before stop, so the row can listen on the same port again at its end.
    const quint16 voskPort = m_Vosk.url().port();
    if (!serverUp)
        m_Vosk.stop();
    createPage();
    choose(provider);
    child<QLineEdit>("edit_vosk_url")->setText(m_Vosk.url().toString());
    child<QLineEdit>("edit_deepgram_url")->setText(m_Deepgram.url().toString());
    child<QLineEdit>("edit_deepgram_key")->setText(key);
    // Connection counts are taken before the click, so the connection this click opens is at index
    // voskBefore or deepgramBefore.
    const int voskBefore = m_Vosk.connections().size();
    const int deepgramBefore = m_Deepgram.connections().size();

    QLabel *result =
        child<QLabel>(provider == QLatin1String("vosk") ? "label_vosk_result" : "label_deepgram_result");
    QTest::mouseClick(
        child<QPushButton>(provider == QLatin1String("vosk") ? "btn_test_vosk" : "btn_test_deepgram"),
        Qt::LeftButton);
    // The in-progress text is set during the click itself; the result replaces it within ten
    // seconds.
    QCOMPARE(result->text(), QStringLiteral("正在测试…"));
    QTRY_VERIFY_WITH_TIMEOUT(result->text() != QStringLiteral("正在测试…"), 10000);
    QVERIFY2(result->text().startsWith(said), qPrintable(result->text()));
    // The green colour appears in the style sheet exactly when the row expects success.
    QCOMPARE(result->styleSheet().contains(QStringLiteral("#2eb85c")), works);

    if (works && provider == QLatin1String("vosk")) {
        // A second of silence on a stream opened with its rate, ended with {"eof" : 1}.
        const VoskStandIn::Connection &c = m_Vosk.connections().at(voskBefore);
        QCOMPARE(c.sampleRate, 16000.0);
        // 32000 bytes at 16000 Hz is two bytes per sample for one second.
        QCOMPARE(c.audio.size(), 32000);
        QVERIFY(c.eofReceived);
        QCOMPARE(m_Vosk.badConnections(), 0);
    }
    if (works && provider == QLatin1String("deepgram")) {
        const DeepgramStandIn::Connection &c = m_Deepgram.connections().at(deepgramBefore);
        QCOMPARE(c.audio.size(), 32000);
        QVERIFY(c.closeStreamReceived);
    }
    // The page's own recognition result is not used for another provider.
    QVERIFY(child<QLabel>("label_recognition_result")->text().isEmpty());
    // Listening again on the saved port lets later rows and tests reach Vosk at the URL they were
    // given.
    if (!serverUp)
        QVERIFY(m_Vosk.listen(false, voskPort));
}

void TestRecognitionServiceFields::deepgramNeedsAKey()
{
    createPage();
    choose(QStringLiteral("deepgram"));
    // With Deepgram chosen and no key, Save is disabled, the message names the API key, and the
    // key field is flagged invalid.
    QVERIFY(!child<QPushButton>("btn_save")->isEnabled());
    QVERIFY(child<QLabel>("label_message")->text().contains(QStringLiteral("API 密钥")));
    QVERIFY(child<QLineEdit>("edit_deepgram_key")->property("invalid").toBool());
    child<QLineEdit>("edit_deepgram_key")->setText(kDeepgramKey);
    QVERIFY(child<QPushButton>("btn_save")->isEnabled());
    QVERIFY(!child<QLineEdit>("edit_deepgram_key")->property("invalid").toBool());
    // Back to the first service: its fields count again, the hidden key does not.
    child<QLineEdit>("edit_deepgram_key")->clear();
    // The key is cleared first, so Save being enabled shows that the hidden Deepgram key no longer
    // counts.
    choose(QStringLiteral("baidu"));
    QVERIFY(child<QPushButton>("btn_save")->isEnabled());
}

void TestRecognitionServiceFields::saveStoresTheChoice_data()
{
    QTest::addColumn<QString>("provider");
    QTest::newRow("baidu") << "baidu";
    QTest::newRow("vosk") << "vosk";
    QTest::newRow("deepgram") << "deepgram";
}

void TestRecognitionServiceFields::saveStoresTheChoice()
{
    QFETCH(QString, provider);
    createPage();
    choose(provider);
    // The Vosk URL is changed in every row, so it must be stored whichever provider is chosen.
    child<QLineEdit>("edit_vosk_url")->setText(QStringLiteral("ws://127.0.0.1:2799"));
    if (provider == QLatin1String("deepgram"))
        child<QLineEdit>("edit_deepgram_key")->setText(kDeepgramKey);
    QSignalSpy saved(m_Config.data(), &ConfigManager::sig_ServiceSettingsSaved);
    // No keyring on this bus: stored in config.ini.
    QTest::mouseClick(child<QPushButton>("btn_save"), Qt::LeftButton);
    // Save emits once before the store-in-file button is used; the second emission, at index 1,
    // carries the final result.
    QVERIFY(saved.wait(10000));
    QTest::mouseClick(child<QPushButton>("btn_store_in_file"), Qt::LeftButton);
    QVERIFY(saved.wait(10000));
    QCOMPARE(saved.at(1).at(0).value<ConfigManager::SaveResult>(), ConfigManager::SaveResult::Saved);

    QSettings onDisk(m_Path, QSettings::IniFormat);
    // The first provider is the default, so choosing it writes no provider key.
    if (provider == QLatin1String("baidu"))
        QVERIFY(!onDisk.contains(QStringLiteral("service/recognitionProvider")));
    else
        QCOMPARE(onDisk.value(QStringLiteral("service/recognitionProvider")).toString(), provider);
    QCOMPARE(onDisk.value(QStringLiteral("service/voskUrl")).toString(),
             QStringLiteral("ws://127.0.0.1:2799"));
    // Defaults are not written.
    QVERIFY(!onDisk.contains(QStringLiteral("service/deepgramModel")));
    // Only the Deepgram row stores a key; in the other rows the value reads as an empty string.
    QCOMPARE(onDisk.value(QStringLiteral("service/deepgramKey")).toString(),
             provider == QLatin1String("deepgram") ? kDeepgramKey : QString());
    // The in-memory settings must agree with the file after the save.
    QCOMPARE(ServiceSettings::recognizerName(m_Config->serviceSettings().recognitionProvider), provider);
    QCOMPARE(m_Config->serviceSettings().voskUrl, QUrl(QStringLiteral("ws://127.0.0.1:2799")));
}

TALVIK_TEST_MAIN(TestRecognitionServiceFields)
#include "TestRecognitionServiceFields.moc"
