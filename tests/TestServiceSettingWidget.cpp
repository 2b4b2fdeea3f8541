/*
 * Drives the service settings page (ServiceSettingWidget) over a ConfigManager that reads a
 * temporary config.ini pointing at local recognition and translation services. initTestCase starts
 * a private session bus with no keyring and exports its address, so saving reports NoKeyring and
 * the tests finish through btn_store_in_file. init writes a fresh config.ini before every test
 * function and sets the credentials each service accepts. cleanup deletes the page before its
 * ConfigManager, then waits for the recognition service to lose its clients before clearing
 * records. Widgets are reached by object name through child().
 */
#include "ConfigManager.h"
#include "PipelineFixture.h"
#include "PrivateKeyring.h"
#include "RecognitionProbe.h"
#include "RecognitionStandIn.h"
#include "ServiceErrors.h"
#include "ServiceSettingWidget.h"
#include "TestCertificates.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "TranslationProbe.h"
#include "TranslationStandIn.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopedPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

// Written into config.ini by init and also handed to the services as the accepted credentials, so
// shown, sent and stored values can all be compared against these.
const QString kRecognitionKey = QStringLiteral("Rk4Hd8Wq2Zm6Tn0Vb3Lc7Xp1");
const QString kTranslationId = QStringLiteral("20230815000012345");
const QString kSecretKey = QStringLiteral("Sc6Hz0Uc6So8Dk1Cn7Ev6");

} // namespace

// The service page: the stored values shown, input checked as typed, the test buttons against the
// service stand-ins, and saving (on a session bus without a keyring, so through the offer to
// store the keys in config.ini).
class TestServiceSettingWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void showsStoredValues();
    void validation_data();
    void validation();
    void testButtons_data();
    void testButtons();
    void testPressedTwice();
    void invalidInputStopsTest();
    void pageDeletedWhileTesting();
    void nothingStoredBeforeSave();
    void caFileVanishes();
    void pace_data();
    void pace();

private:
    ServiceSettingWidget *createPage();
    // findChild searches all descendants by object name. On a miss it returns null after a warning
    // that names the object, so a renamed widget can be traced in the log.
    template <typename T> T *child(const char *name) const
    {
        T *found = m_Page->findChild<T *>(QLatin1String(name));
        if (!found)
            qWarning("no child %s", name);
        return found;
    }

    // Lives for the whole run: the bus address exported in initTestCase must stay valid for every
    // test function.
    PrivateKeyring m_Bus;
    RecognitionStandIn m_Recognition;
    TranslationStandIn m_Translation;
    // Held by pointer so init can replace it; resetting a QTemporaryDir removes the previous
    // directory with its config.ini.
    QScopedPointer<QTemporaryDir> m_Dir;
    QString m_Path;
    // Constructed per test function from m_Path; the page keeps a raw pointer to it, so cleanup
    // deletes the page first.
    QScopedPointer<ConfigManager> m_Config;
    // A QPointer so a page deleted inside a test (pageDeletedWhileTesting) leaves null here, and
    // cleanup's delete then does nothing.
    QPointer<ServiceSettingWidget> m_Page;
};

void TestServiceSettingWidget::initTestCase()
{
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
    // A session bus without any keyring, before anything in this process uses D-Bus.
    QVERIFY2(m_Bus.start(PrivateKeyring::Mode::BusOnly), qPrintable(m_Bus.errorString()));
    // ConfigManager finds this bus and no secret service on it, which is why every save in these
    // tests first ends in NoKeyring.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_Bus.busAddress().toLocal8Bit());
    QVERIFY(m_Recognition.listen());
    QVERIFY(m_Translation.listen());
    // The translation test on the page is expected to show this answer, "Hello", after the ready
    // text.
    m_Translation.setTranslation(QStringLiteral("你好"), QStringLiteral("Hello"));
}

void TestServiceSettingWidget::init()
{
    // One directory per test function, so file contents and permissions never carry over between
    // tests.
    m_Dir.reset(new QTemporaryDir);
    QVERIFY(m_Dir->isValid());
    // Returns the path of the written config.ini; relative CA paths typed later are resolved
    // beside it.
    m_Path = writeConfigIni(m_Dir->path(),
                            {{QStringLiteral("recognitionUrl"), m_Recognition.url().toString()},
                             {QStringLiteral("recognitionAppId"), QStringLiteral("12345678")},
                             {QStringLiteral("recognitionAppKey"), kRecognitionKey},
                             {QStringLiteral("translationUrl"), m_Translation.url().toString()},
                             {QStringLiteral("translationAppId"), kTranslationId},
                             {QStringLiteral("translationSecretKey"), kSecretKey},
                             {QStringLiteral("caCertificates"), TestCertificates::instance().caFile()}});
    m_Config.reset(new ConfigManager(m_Path));
    // The app id matches recognitionAppId above; with refusal on, a wrong key gets the auth error
    // that testButtons expects instead of being accepted.
    m_Recognition.setExpectedCredentials(12345678, kRecognitionKey);
    m_Recognition.setRefusesWrongCredentials(true);
    m_Translation.setCredentials(kTranslationId, kSecretKey);
}

void TestServiceSettingWidget::cleanup()
{
    // Deleted before the ConfigManager because the page holds a raw pointer to it.
    delete m_Page.data();
    m_Config.reset();
    // Waits for the page's connections to close so the next test's connection counts and records
    // start from a quiet service.
    QTRY_COMPARE_WITH_TIMEOUT(m_Recognition.connectedClients(), 0, 5000);
    m_Recognition.clearRecords();
    m_Translation.clearRequests();
}

ServiceSettingWidget *TestServiceSettingWidget::createPage()
{
    // No parent: the test owns the page and cleanup deletes it.
    m_Page = new ServiceSettingWidget(m_Config.data(), nullptr);
    // The same silence, a shorter wait after it.
    m_Page->findChild<RecognitionProbe *>()->setTimings(3000, 20, 400);
    // Kept well under the 10000 ms waits the tests use, so a stalled probe fails inside the test's
    // own wait.
    m_Page->findChild<TranslationProbe *>()->setTimeout(3000);
    return m_Page;
}

void TestServiceSettingWidget::showsStoredValues()
{
    createPage();
    QCOMPARE(child<QLineEdit>("edit_recognition_app_id")->text(), QStringLiteral("12345678"));
    QCOMPARE(child<QLineEdit>("edit_recognition_app_key")->text(), kRecognitionKey);
    QCOMPARE(child<QLineEdit>("edit_translation_app_id")->text(), kTranslationId);
    QCOMPARE(child<QLineEdit>("edit_translation_secret_key")->text(), kSecretKey);
    QCOMPARE(child<QLineEdit>("edit_recognition_url")->text(), m_Recognition.url().toString());
    QCOMPARE(child<QLineEdit>("edit_translation_url")->text(), m_Translation.url().toString());
    QCOMPARE(child<QLineEdit>("edit_ca_file")->text(), TestCertificates::instance().caFile());
    // Every stored value is valid, so save starts enabled and no problem is shown.
    QVERIFY(child<QPushButton>("btn_save")->isEnabled());
    QVERIFY(child<QLabel>("label_message")->text().isEmpty());

    // Keys hidden until asked for; the advanced section closed until opened.
    m_Page->show();
    QCOMPARE(child<QLineEdit>("edit_recognition_app_key")->echoMode(), QLineEdit::Password);
    QCOMPARE(child<QLineEdit>("edit_translation_secret_key")->echoMode(), QLineEdit::Password);
    child<QCheckBox>("cb_show_keys")->click();
    QCOMPARE(child<QLineEdit>("edit_recognition_app_key")->echoMode(), QLineEdit::Normal);
    QCOMPARE(child<QLineEdit>("edit_translation_secret_key")->echoMode(), QLineEdit::Normal);
    QVERIFY(!child<QWidget>("widget_advanced")->isVisible());
    child<QToolButton>("btn_advanced")->click();
    QVERIFY(child<QWidget>("widget_advanced")->isVisible());
    // This button appears only after a save has reported NoKeyring.
    QVERIFY(!child<QPushButton>("btn_store_in_file")->isVisible());
}

void TestServiceSettingWidget::validation_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    // Each row types one text into one field; the message must match, character for character, the
    // page's tooltip, message label and inputProblem().
    QTest::addColumn<QString>("problem"); // empty: valid

    // The page's own messages, compared exactly.
    const QString recognitionId = QStringLiteral("识别服务的 App ID 只能由数字组成（1 到 18 位）");
    const QString recognitionKey =
        QStringLiteral("识别服务的 App Key 不能为空，也不能包含控制字符、引号或反斜杠");
    const QString translationId = QStringLiteral("翻译服务的 App ID 只能由数字组成（1 到 18 位）");
    const QString secret = QStringLiteral("翻译服务的密钥不能为空，也不能包含控制字符");
    const QString recognitionUrl = QStringLiteral("识别服务地址无效：应以 wss:// 或 ws:// 开头并包含主机名");
    const QString translationUrl =
        QStringLiteral("翻译服务地址无效：应以 https:// 或 http:// 开头并包含主机名");
    const QString ca = QStringLiteral("无法读取 CA 证书文件，或其中没有证书");

    QTest::newRow("id with a letter") << "edit_recognition_app_id"
                                      << "1234a678" << recognitionId;
    QTest::newRow("empty id") << "edit_recognition_app_id"
                              << "" << recognitionId;
    // Nineteen digits fail and eighteen pass, pinning the length limit of the id.
    QTest::newRow("id of 19 digits") << "edit_recognition_app_id"
                                     << "1234567890123456789" << recognitionId;
    QTest::newRow("id of 18 digits") << "edit_recognition_app_id"
                                     << "123456789012345678"
                                     << "";
    QTest::newRow("negative id") << "edit_recognition_app_id"
                                 << "-5" << recognitionId;
    QTest::newRow("app key with a quote") << "edit_recognition_app_key"
                                          << "ab\"cd" << recognitionKey;
    // The recognition key refuses quotes and backslashes, while the translation secret below
    // accepts both and refuses only control characters.
    QTest::newRow("app key with a backslash") << "edit_recognition_app_key"
                                              << "ab\\cd" << recognitionKey;
    // 0x7f counts as a control character for the key check.
    QTest::newRow("app key with a control character")
        << "edit_recognition_app_key" << QStringLiteral("ab") + QChar(0x7f) + QStringLiteral("cd")
        << recognitionKey;
    QTest::newRow("empty app key") << "edit_recognition_app_key"
                                   << "" << recognitionKey;
    QTest::newRow("app key of letters and digits") << "edit_recognition_app_key"
                                                   << "Zz09"
                                                   << "";
    QTest::newRow("translation id with a space inside") << "edit_translation_app_id"
                                                        << "123 456" << translationId;
    // Leading and trailing spaces are accepted, while a space inside the id is not.
    QTest::newRow("translation id with spaces around") << "edit_translation_app_id"
                                                       << " 123456 "
                                                       << "";
    QTest::newRow("secret with a quote and a backslash") << "edit_translation_secret_key"
                                                         << "a\"b\\c"
                                                         << "";
    QTest::newRow("secret with a control character")
        << "edit_translation_secret_key" << QStringLiteral("ab") + QChar(0x01) << secret;
    QTest::newRow("recognition endpoint over https") << "edit_recognition_url"
                                                     << "https://example.com/x" << recognitionUrl;
    QTest::newRow("recognition endpoint without host") << "edit_recognition_url"
                                                       << "wss://" << recognitionUrl;
    QTest::newRow("recognition endpoint not a URL") << "edit_recognition_url"
                                                    << "vop baidu com" << recognitionUrl;
    QTest::newRow("recognition endpoint over ws") << "edit_recognition_url"
                                                  << "ws://127.0.0.1:9/asr"
                                                  << "";
    QTest::newRow("translation endpoint over wss") << "edit_translation_url"
                                                   << "wss://example.com/t" << translationUrl;
    // A port above 65535 makes the URL invalid even with a proper scheme and host.
    QTest::newRow("translation endpoint with a bad port") << "edit_translation_url"
                                                          << "https://h:99999/t" << translationUrl;
    QTest::newRow("translation endpoint over http") << "edit_translation_url"
                                                    << "http://example.com/t"
                                                    << "";
    QTest::newRow("CA file missing") << "edit_ca_file"
                                     << "/nonexistent/ca.pem" << ca;
    // A relative path resolved beside config.ini: the file exists but holds no certificates.
    QTest::newRow("CA file without certificates") << "edit_ca_file"
                                                  << "config.ini" << ca;
    // An empty CA field is valid.
    QTest::newRow("no CA file") << "edit_ca_file"
                                << ""
                                << "";
}

void TestServiceSettingWidget::validation()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, problem);
    createPage();
    const QByteArray before = readFile(m_Path);
    auto *edit = child<QLineEdit>(qPrintable(field));
    // setText emits textChanged at once, so the checks below run without an event loop.
    edit->setText(text);

    const bool valid = problem.isEmpty();
    // The mark is a dynamic property on the edit, true only while its text is invalid.
    QCOMPARE(edit->property("invalid").toBool(), !valid);
    QCOMPARE(edit->toolTip(), problem);
    QCOMPARE(child<QLabel>("label_message")->text(), problem);
    QCOMPARE(child<QPushButton>("btn_save")->isEnabled(), valid);
    QCOMPARE(m_Page->inputProblem(), problem);

    // Mended, the mark and the message go.
    edit->setText(QStringLiteral("12345678"));
    if (field == QLatin1String("edit_recognition_url"))
        edit->setText(m_Recognition.url().toString());
    if (field == QLatin1String("edit_translation_url"))
        edit->setText(m_Translation.url().toString());
    if (field == QLatin1String("edit_ca_file"))
        edit->setText(TestCertificates::instance().caFile());
    QVERIFY(!edit->property("invalid").toBool());
    QVERIFY(child<QLabel>("label_message")->text().isEmpty());
    QVERIFY(child<QPushButton>("btn_save")->isEnabled());
    // Neither bad nor mended input writes config.ini.
    QCOMPARE(readFile(m_Path), before);
}

void TestServiceSettingWidget::testButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("result");

    // Rows with no field press the button with the stored values; the others first type a wrong
    // credential and expect the service's refusal text.
    QTest::newRow("recognition works") << "btn_test_recognition"
                                       << ""
                                       << ""
                                       << "label_recognition_result"
                                       << "可以使用";
    QTest::newRow("recognition account refused")
        << "btn_test_recognition"
        << "edit_recognition_app_key"
        << "WrongKey0000000000000000"
        << "label_recognition_result"
        << ServiceErrors::recognitionError(-3004, QStringLiteral("auth failed"));
    QTest::newRow("translation works") << "btn_test_translation"
                                       << ""
                                       << ""
                                       << "label_translation_result"
                                       << "可以使用：Hello";
    QTest::newRow("translation signature refused")
        << "btn_test_translation"
        << "edit_translation_secret_key"
        << "wrong-secret"
        << "label_translation_result"
        << ServiceErrors::translationError(QStringLiteral("54001"), QStringLiteral("Invalid Sign"));
}

void TestServiceSettingWidget::testButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, label);
    QFETCH(QString, result);
    createPage();
    const QByteArray before = readFile(m_Path);
    // The values as typed are tried, not the stored ones.
    if (!field.isEmpty())
        child<QLineEdit>(qPrintable(field))->setText(typed);

    QTest::mouseClick(child<QPushButton>(qPrintable(button)), Qt::LeftButton);
    // The ready-to-wait text appears synchronously on the click, before any network answer.
    QCOMPARE(child<QLabel>(qPrintable(label))->text(), QStringLiteral("正在测试…"));
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(qPrintable(label))->text(), result, 10000);
    // The start frame the service recorded carries the typed key, proving the edit's text was sent
    // rather than the stored one.
    if (field == QLatin1String("edit_recognition_app_key"))
        QCOMPARE(m_Recognition.connections().last().startFrame,
                 RecognitionStandIn::startFrame(12345678, typed));
    // Testing stores nothing.
    QCOMPARE(readFile(m_Path), before);
    // The in-memory settings also keep the stored credentials.
    QCOMPARE(m_Config->serviceSettings().recognitionAppKey, kRecognitionKey);
    QCOMPARE(m_Config->serviceSettings().translationSecretKey, kSecretKey);
}

void TestServiceSettingWidget::testPressedTwice()
{
    createPage();
    // Counts connections already recorded, so the checks below count only this test's.
    const int base = m_Recognition.connections().size();
    QSignalSpy finished(m_Page->findChild<RecognitionProbe *>(), &RecognitionProbe::sig_Finished);
    auto *button = child<QPushButton>("btn_test_recognition");
    QTest::mouseClick(button, Qt::LeftButton);
    // Waits until frames arrive, so the second press lands while the first probe is mid-send.
    QTRY_VERIFY_WITH_TIMEOUT(!m_Recognition.frames().isEmpty(), 10000);
    // Pressed again while the first test sends: it starts afresh, and only its answer shows.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(child<QLabel>("label_recognition_result")->text(), QStringLiteral("正在测试…"));
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("label_recognition_result")->text(), QStringLiteral("可以使用"),
                              10000);
    // A further 600 ms so a late sig_Finished from the abandoned first run would have been
    // counted.
    QTest::qWait(600);
    QCOMPARE(finished.size(), 1);
    // Two connections were opened, and the first one was closed, as its non-negative closedNs
    // shows.
    QCOMPARE(m_Recognition.connections().size(), base + 2);
    QVERIFY(m_Recognition.connections().at(base).closedNs >= 0);

    // Both buttons at once: each answer in its own label.
    QTest::mouseClick(child<QPushButton>("btn_test_translation"), Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("label_recognition_result")->text(), QStringLiteral("可以使用"),
                              10000);
    QCOMPARE(child<QLabel>("label_translation_result")->text(), QStringLiteral("可以使用：Hello"));
}

void TestServiceSettingWidget::invalidInputStopsTest()
{
    createPage();
    const int base = m_Recognition.connections().size();
    child<QLineEdit>("edit_recognition_app_id")->setText(QStringLiteral("12x"));
    QTest::mouseClick(child<QPushButton>("btn_test_recognition"), Qt::LeftButton);
    // Validation runs on the click itself, and the field's message replaces the test result at
    // once.
    QCOMPARE(child<QLabel>("label_recognition_result")->text(),
             QStringLiteral("识别服务的 App ID 只能由数字组成（1 到 18 位）"));
    // After 300 ms still no new connection: invalid input opens none.
    QTest::qWait(300);
    QCOMPARE(m_Recognition.connections().size(), base);
    // The translation account is not affected by the recognition fields.
    QTest::mouseClick(child<QPushButton>("btn_test_translation"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("label_translation_result")->text(),
                              QStringLiteral("可以使用：Hello"), 10000);
}

void TestServiceSettingWidget::pageDeletedWhileTesting()
{
    // Holds the translation answer back so it arrives after the page is gone.
    m_Translation.setAnswerDelay(500);
    createPage();
    QTest::mouseClick(child<QPushButton>("btn_test_recognition"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("btn_test_translation"), Qt::LeftButton);
    // Both probes are under way before the page is deleted.
    QTRY_VERIFY_WITH_TIMEOUT(!m_Recognition.frames().isEmpty() && !m_Translation.requests().isEmpty(), 10000);
    delete m_Page.data();
    // The test connection ends with the page; nothing is left to answer into.
    QTRY_COMPARE_WITH_TIMEOUT(m_Recognition.connectedClients(), 0, 5000);
    // Outlasts the 500 ms answer delay, so any handling of the late reply happens while this test
    // is still running.
    QTest::qWait(800);
    // The services live for the whole run, so the delay must be undone for later tests.
    m_Translation.setAnswerDelay(0);
}

void TestServiceSettingWidget::nothingStoredBeforeSave()
{
    createPage();
    const QByteArray before = readFile(m_Path);
    child<QLineEdit>("edit_recognition_app_key")->setText(QStringLiteral("NewRecognitionKey123"));
    child<QLineEdit>("edit_translation_app_id")->setText(QStringLiteral("777"));
    child<QLineEdit>("edit_translation_secret_key")->setText(QStringLiteral("NewSecret456"));
    // Gives any deferred write time to happen before the file is compared.
    QTest::qWait(200);
    QCOMPARE(readFile(m_Path), before);
    QCOMPARE(m_Config->serviceSettings().recognitionAppKey, kRecognitionKey);

    // No keyring on this bus: nothing stored, and the page offers config.ini instead.
    QSignalSpy saved(m_Config.data(), &ConfigManager::sig_ServiceSettingsSaved);
    QTest::mouseClick(child<QPushButton>("btn_save"), Qt::LeftButton);
    // Save stays disabled while a save is in progress.
    QVERIFY(!child<QPushButton>("btn_save")->isEnabled());
    QVERIFY(saved.wait(10000));
    // The first emission carries NoKeyring: nothing was stored and the file is unchanged.
    QCOMPARE(saved.at(0).at(0).value<ConfigManager::SaveResult>(), ConfigManager::SaveResult::NoKeyring);
    // Shown so the button's visibility can be checked.
    m_Page->show();
    QVERIFY(child<QPushButton>("btn_store_in_file")->isVisible());
    QVERIFY(child<QLabel>("label_message")->text().startsWith(QStringLiteral("没有可用的密钥环")));
    QVERIFY(child<QPushButton>("btn_save")->isEnabled());
    QCOMPARE(readFile(m_Path), before);
    QCOMPARE(m_Config->serviceSettings().recognitionAppKey, kRecognitionKey);

    // Stored in config.ini, which only its owner may read.
    QTest::mouseClick(child<QPushButton>("btn_store_in_file"), Qt::LeftButton);
    QVERIFY(saved.wait(10000));
    // The second emission, from the store-in-file button, reports Saved.
    QCOMPARE(saved.at(1).at(0).value<ConfigManager::SaveResult>(), ConfigManager::SaveResult::Saved);
    QCOMPARE(child<QLabel>("label_message")->text(), QStringLiteral("已保存，新的设置已生效"));
    QVERIFY(!child<QPushButton>("btn_store_in_file")->isVisible());
    // The values sit under the service group; untouched ones such as recognitionAppId are written
    // back too.
    QSettings onDisk(m_Path, QSettings::IniFormat);
    QCOMPARE(onDisk.value(QStringLiteral("service/recognitionAppKey")).toString(),
             QStringLiteral("NewRecognitionKey123"));
    QCOMPARE(onDisk.value(QStringLiteral("service/translationAppId")).toString(), QStringLiteral("777"));
    QCOMPARE(onDisk.value(QStringLiteral("service/translationSecretKey")).toString(),
             QStringLiteral("NewSecret456"));
    QCOMPARE(onDisk.value(QStringLiteral("service/recognitionAppId")).toString(), QStringLiteral("12345678"));
    // After the save, only the owner may read the file; group and others may neither read nor
    // write it.
    const QFile::Permissions permissions = QFileInfo(m_Path).permissions();
    QVERIFY(permissions & QFile::ReadOwner);
    QVERIFY(!(permissions & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)));
    // The ConfigManager in memory picks up the saved values as well.
    QCOMPARE(m_Config->serviceSettings().translationAppId, QStringLiteral("777"));
}

void TestServiceSettingWidget::caFileVanishes()
{
    const QString copy = m_Dir->filePath(QStringLiteral("ca-copy.pem"));
    QVERIFY(QFile::copy(TestCertificates::instance().caFile(), copy));
    createPage();
    const int base = m_Recognition.connections().size();
    // Resolved beside config.ini, so the copy made above is found and the field is valid.
    child<QLineEdit>("edit_ca_file")->setText(QStringLiteral("ca-copy.pem")); // beside config.ini
    QVERIFY(child<QPushButton>("btn_save")->isEnabled());
    const QByteArray before = readFile(m_Path);

    // The copy is removed after the field was checked, so only a fresh check at click time can
    // notice.
    QVERIFY(QFile::remove(copy));
    const QString problem = QStringLiteral("无法读取 CA 证书文件，或其中没有证书");
    QTest::mouseClick(child<QPushButton>("btn_test_recognition"), Qt::LeftButton);
    // The test button reads the CA file again and refuses synchronously, opening no connection.
    QCOMPARE(child<QLabel>("label_recognition_result")->text(), problem);
    QTest::mouseClick(child<QPushButton>("btn_save"), Qt::LeftButton);
    // Save also reads the file again and shows the same message without writing.
    QCOMPARE(child<QLabel>("label_message")->text(), problem);
    QTest::qWait(300);
    QCOMPARE(readFile(m_Path), before);
    QCOMPARE(m_Recognition.connections().size(), base);
}

void TestServiceSettingWidget::pace_data()
{
    QTest::addColumn<int>("tier");      // index of the offered tier picked; -1: typed instead
    QTest::addColumn<QString>("typed"); // keys pressed in the emptied field
    QTest::addColumn<QString>("shown"); // what the field holds then
    QTest::addColumn<bool>("valid");

    // Index 2 is the third offered tier, 100.
    QTest::newRow("tier 100 picked") << 2 << QString() << "100" << true;
    QTest::newRow("tier 10 typed") << -1 << "10"
                                   << "10" << true;
    QTest::newRow("any whole number") << -1 << "250"
                                      << "250" << true;
    QTest::newRow("1000") << -1 << "1000"
                          << "1000" << true;
    // 0 and 1001 fall just outside the 1 to 1000 range.
    QTest::newRow("0") << -1 << "0"
                       << "0" << false;
    QTest::newRow("1001") << -1 << "1001"
                          << "1001" << false;
    // Letters do not go in; the field stays empty.
    QTest::newRow("abc") << -1 << "abc"
                         << "" << false;
}

// The pace field of the translation account: the stored pace shown, the tiers offered, any whole
// number from 1 to 1000 saved to config.ini, anything else marked and not saved.
void TestServiceSettingWidget::pace()
{
    QFETCH(int, tier);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(bool, valid);
    const QString key = QStringLiteral("service/translationRequestsPerSecond");
    // The old ConfigManager goes first; the temporary QSettings writes 7 to disk when it is
    // destroyed at the end of the statement, so the new ConfigManager reads it.
    m_Config.reset();
    QSettings(m_Path, QSettings::IniFormat).setValue(key, QStringLiteral("7"));
    m_Config.reset(new ConfigManager(m_Path));
    createPage();
    auto *field = child<QComboBox>("combo_translation_rate");
    // A stored pace that is not one of the tiers is still shown as stored.
    QCOMPARE(field->currentText(), QStringLiteral("7"));
    QVERIFY(field->isEditable());
    QCOMPARE(field->count(), 3);
    QCOMPARE(field->itemText(0), QStringLiteral("1"));
    QCOMPARE(field->itemText(1), QStringLiteral("10"));
    QCOMPARE(field->itemText(2), QStringLiteral("100"));
    const QByteArray before = readFile(m_Path);

    if (tier >= 0) {
        field->setCurrentIndex(tier);
    } else {
        field->lineEdit()->clear();
        // Typed key by key, so the field's input checks see each keystroke as they would from the
        // keyboard; this is what keeps the letters out.
        QTest::keyClicks(field->lineEdit(), typed);
    }
    QCOMPARE(field->currentText(), shown);
    const QString problem = valid ? QString() : QStringLiteral("每秒翻译请求数应为 1 到 1000 之间的整数");
    QCOMPARE(field->property("invalid").toBool(), !valid);
    QCOMPARE(field->toolTip(), problem);
    QCOMPARE(child<QLabel>("label_message")->text(), problem);
    QCOMPARE(m_Page->inputProblem(), problem);
    QCOMPARE(child<QPushButton>("btn_save")->isEnabled(), valid);

    QSignalSpy saved(m_Config.data(), &ConfigManager::sig_ServiceSettingsSaved);
    // A disabled button ignores the click, so invalid rows must produce no save.
    QTest::mouseClick(child<QPushButton>("btn_save"), Qt::LeftButton);
    if (!valid) {
        // After 300 ms: no signal, the file unchanged, and the pace in memory still 7.
        QTest::qWait(300);
        QCOMPARE(saved.size(), 0);
        QCOMPARE(readFile(m_Path), before);
        QCOMPARE(m_Config->serviceSettings().translationRequestsPerSecond, 7);
        return;
    }
    // No keyring on this bus: saved with the keys in config.ini.
    QVERIFY(saved.wait(10000));
    QCOMPARE(saved.at(0).at(0).value<ConfigManager::SaveResult>(), ConfigManager::SaveResult::NoKeyring);
    QTest::mouseClick(child<QPushButton>("btn_store_in_file"), Qt::LeftButton);
    QVERIFY(saved.wait(10000));
    QCOMPARE(saved.at(1).at(0).value<ConfigManager::SaveResult>(), ConfigManager::SaveResult::Saved);
    // The raw file holds the pace as a bare integer on its own line.
    QVERIFY(readFile(m_Path).contains("\ntranslationRequestsPerSecond=" + shown.toLatin1() + '\n'));
    QCOMPARE(QSettings(m_Path, QSettings::IniFormat).value(key).toString(), shown);
    // The in-memory pace matches the shown text as an integer.
    QCOMPARE(m_Config->serviceSettings().translationRequestsPerSecond, shown.toInt());
}

TALVIK_TEST_MAIN(TestServiceSettingWidget)
#include "TestServiceSettingWidget.moc"
