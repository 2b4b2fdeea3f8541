#include "ConfigManager.h"
#include "LibreTranslateStandIn.h"
#include "MicrosoftStandIn.h"
#include "PipelineFixture.h"
#include "PrivateKeyring.h"
#include "ServiceSettingWidget.h"
#include "TestCertificates.h"
#include "TestMain.h"
#include "TranslationServiceFields.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

// The service page's choice of translation service: only the chosen service's fields shown, the
// pace it starts from, what a save writes, and the Test button against a service's stand-in.
class TestTranslationServiceFields : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void oneServiceAtATime_data();
    void oneServiceAtATime();
    void savedIntoServiceGroup();
    void testButton_data();
    void testButton();

private:
    // Looks the widget up by object name anywhere under the page; when it is not found it logs the
    // name and returns null, so a renamed widget is named in the output.
    template <typename T> T *child(const QString &name) const
    {
        T *found = m_Page->findChild<T *>(name);
        if (!found)
            qWarning("no child %s", qPrintable(name));
        return found;
    }
    void choose(const QString &provider);

    PrivateKeyring m_Bus;
    LibreTranslateStandIn m_Libre;
    MicrosoftStandIn m_Microsoft;
    // Recreated in each init, so every test function starts from a config file no earlier one has
    // written.
    std::unique_ptr<QTemporaryDir> m_Dir;
    // The config.ini path, which savedIntoServiceGroup reopens directly and through a second
    // ConfigManager.
    QString m_Path;
    std::unique_ptr<ConfigManager> m_Config;
    std::unique_ptr<ServiceSettingWidget> m_Page;
};

void TestTranslationServiceFields::initTestCase()
{
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
    QVERIFY2(m_Bus.start(PrivateKeyring::Mode::BusOnly), qPrintable(m_Bus.errorString()));
    // Set in this process's environment, so session-bus clients created later connect to the
    // private bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_Bus.busAddress().toLocal8Bit());
    QVERIFY(m_Libre.listen(false));
    QVERIFY(m_Microsoft.listen(true));
}

void TestTranslationServiceFields::init()
{
    m_Dir = std::make_unique<QTemporaryDir>();
    m_Path = writeConfigIni(m_Dir->path(),
                            {{QStringLiteral("caCertificates"), TestCertificates::instance().caFile()}});
    m_Config = std::make_unique<ConfigManager>(m_Path);
    // The target "jp" is what the "ja:" answers expected in testButton_data rest on.
    m_Config->setTranslationLanguage(QStringLiteral("zh"), QStringLiteral("jp"));
    m_Page = std::make_unique<ServiceSettingWidget>(m_Config.get(), nullptr);
    m_Page->resize(700, 900);
    m_Page->show();
}

void TestTranslationServiceFields::cleanup()
{
    // The page is destroyed before the config because it was built holding the config's pointer.
    m_Page.reset();
    m_Config.reset();
}

void TestTranslationServiceFields::choose(const QString &provider)
{
    auto *choice = child<QComboBox>(QStringLiteral("combo_translation_provider"));
    // findData looks up the service id stored as item data, not the visible text; an unknown id
    // gives -1, which leaves the combo with no selection.
    choice->setCurrentIndex(choice->findData(provider));
}

void TestTranslationServiceFields::oneServiceAtATime_data()
{
    QTest::addColumn<QString>("provider");
    // The text the rate combo should show right after the service is chosen.
    QTest::addColumn<QString>("pace");
    QTest::newRow("baidu") << "baidu"
                           << "1";
    QTest::newRow("libretranslate") << "libretranslate"
                                    << "10";
    QTest::newRow("deepl") << "deepl"
                           << "5";
    QTest::newRow("openai") << "openai"
                            << "2";
    QTest::newRow("microsoft") << "microsoft"
                               << "10";
    QTest::newRow("google") << "google"
                            << "10";
}

void TestTranslationServiceFields::oneServiceAtATime()
{
    QFETCH(QString, provider);
    QFETCH(QString, pace);
    // From another service, so that the choice changes.
    choose(provider == QLatin1String("deepl") ? QStringLiteral("google") : QStringLiteral("deepl"));
    choose(provider);
    for (const QString &other : ServiceSettings::translationProviders()) {
        // The first service has no fields_ group; its own rows are checked separately below.
        if (other == QLatin1String("baidu"))
            continue;
        QCOMPARE(child<QWidget>(QStringLiteral("fields_") + other)->isVisible(), other == provider);
    }
    // The first service's own rows stay on the page, shown only for it.
    QCOMPARE(child<QLineEdit>(QStringLiteral("edit_translation_app_id"))->isVisible(),
             provider == QLatin1String("baidu"));
    QCOMPARE(child<QPushButton>(QStringLiteral("btn_test_translation"))->isVisible(),
             provider == QLatin1String("baidu"));
    // Each service starts from its own pace.
    QCOMPARE(child<QComboBox>(QStringLiteral("combo_translation_rate"))->currentText(), pace);
    // No field reaches past the page's width.
    for (QLineEdit *edit : m_Page->findChildren<QLineEdit *>()) {
        // Hidden fields are skipped; each visible field's right edge, mapped into page
        // coordinates, must be within the page's 700-pixel width.
        if (edit->isVisible())
            QVERIFY2(edit->mapTo(m_Page.get(), QPoint(edit->width(), 0)).x() <= m_Page->width(),
                     qPrintable(edit->objectName()));
    }
}

void TestTranslationServiceFields::savedIntoServiceGroup()
{
    choose(QStringLiteral("openai"));
    // A chat service needs a model.
    QVERIFY(!m_Page->inputProblem().isEmpty());
    child<QLineEdit>(QStringLiteral("edit_openai_model"))->setText(QStringLiteral("qwen2.5:7b"));
    child<QLineEdit>(QStringLiteral("edit_openai_url"))->setText(QStringLiteral("http://127.0.0.1:8080/v1"));
    child<QLineEdit>(QStringLiteral("edit_openai_key"))->setText(QStringLiteral("sk-local"));
    // Zero is accepted, and it is written as "0" and read back as 0 below.
    child<QSpinBox>(QStringLiteral("spin_openai_context"))->setValue(0);
    QCOMPARE(m_Page->inputProblem(), QString());
    QSignalSpy saved(m_Config.get(), &ConfigManager::sig_ServiceSettingsSaved);
    // SecretPlace::ConfigFile puts the key into the INI file itself, which is why openaiKey can be
    // read from the file further down.
    m_Config->saveServiceSettings(m_Page->typedValues(), ConfigManager::SecretPlace::ConfigFile);
    // The result comes back through a signal, so it is waited for rather than checked straight
    // after the call.
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 10000);
    QCOMPARE(saved.first().first().value<ConfigManager::SaveResult>(), ConfigManager::SaveResult::Saved);

    QSettings file(m_Path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("service"));
    QCOMPARE(file.value(QStringLiteral("translationProvider")).toString(), QStringLiteral("openai"));
    QCOMPARE(file.value(QStringLiteral("openaiUrl")).toString(), QStringLiteral("http://127.0.0.1:8080/v1"));
    QCOMPARE(file.value(QStringLiteral("openaiModel")).toString(), QStringLiteral("qwen2.5:7b"));
    QCOMPARE(file.value(QStringLiteral("openaiContext")).toString(), QStringLiteral("0"));
    QCOMPARE(file.value(QStringLiteral("openaiKey")).toString(), QStringLiteral("sk-local"));
    // Other services' values that were never changed are not written.
    QVERIFY(!file.contains(QStringLiteral("libretranslateUrl")));
    QVERIFY(!file.contains(QStringLiteral("deeplKey")));

    // Read back as the program reads it at start.
    ConfigManager again(m_Path);
    QCOMPARE(again.serviceSettings().translationProvider, QStringLiteral("openai"));
    QCOMPARE(again.serviceSettings().openaiModel, QStringLiteral("qwen2.5:7b"));
    QCOMPARE(again.serviceSettings().openaiKey, QStringLiteral("sk-local"));
    QCOMPARE(again.serviceSettings().openaiContext, 0);
}

void TestTranslationServiceFields::testButton_data()
{
    QTest::addColumn<QString>("provider");
    // An empty key is used for the service that is called without one.
    QTest::addColumn<QString>("key");
    // Whether the label must carry the success colour checked in testButton.
    QTest::addColumn<bool>("works");
    // A piece of text the result label must contain, either the translation or the error code.
    QTest::addColumn<QString>("shown");
    // The pair's target is Japanese.
    QTest::newRow("libretranslate") << "libretranslate"
                                    << "" << true << "ja: 你好，世界";
    QTest::newRow("microsoft") << "microsoft"
                               << "ms-key" << true << "ja: 你好，世界";
    QTest::newRow("microsoft, key refused") << "microsoft"
                                            << "wrong" << false << "401000";
}

void TestTranslationServiceFields::testButton()
{
    QFETCH(QString, provider);
    QFETCH(QString, key);
    QFETCH(bool, works);
    QFETCH(QString, shown);
    m_Microsoft.setExpectedKey(QStringLiteral("ms-key"));
    choose(provider);
    ProviderStandIn &standIn = provider == QLatin1String("microsoft")
                                   ? static_cast<ProviderStandIn &>(m_Microsoft)
                                   : static_cast<ProviderStandIn &>(m_Libre);
    child<QLineEdit>(QStringLiteral("edit_%1_url").arg(provider))->setText(standIn.baseUrl().toString());
    child<QLineEdit>(QStringLiteral("edit_%1_key").arg(provider))->setText(key);
    const int before = standIn.requests().size();
    QTest::mouseClick(child<QPushButton>(QStringLiteral("btn_test_") + provider), Qt::LeftButton);
    auto *result = child<QLabel>(QStringLiteral("label_result_") + provider);
    QTRY_VERIFY2_WITH_TIMEOUT(result->text().contains(shown), qPrintable(result->text()), 15000);
    // The green #2eb85c in the label's style sheet marks success; failing rows must not have it.
    QCOMPARE(result->styleSheet().contains(QLatin1String("#2eb85c")), works);
    QCOMPARE(standIn.requests().size(), before + 1);
    // Nothing is stored by a test.
    QCOMPARE(m_Config->serviceSettings().translationProvider, QStringLiteral("baidu"));
}

TALVIK_TEST_MAIN(TestTranslationServiceFields)
#include "TestTranslationServiceFields.moc"
