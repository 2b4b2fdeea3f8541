/*
 * Saves service settings through ConfigManager with SecretPlace::Keyring, against a private
 * keyring on its own D-Bus session bus, and checks where each value ends up. Non-secret fields go
 * to config.ini, while the DeepL and Microsoft keys go only to the keyring. A new ConfigManager on
 * the same file first shows the keys empty and gets them back only after loadSecretsFromKeyring
 * signals a change. Saving a key as empty removes that key's keyring entry and leaves the other
 * one in place.
 */
#include "ConfigManager.h"
#include "PrivateKeyring.h"
#include "PulseAudioServer.h"
#include "TestCertificates.h"
#include "TestMain.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

// The translation services' keys in the desktop keyring, like the first service's: a save puts
// them there (never into config.ini), the next start reads them back, an emptied key is removed.
class TestProviderKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keysLiveInTheKeyring();
    void cleanupTestCase();

private:
    // Saving finishes asynchronously, so the result is read from the first
    // sig_ServiceSettingsSaved. A timeout of 15 s returns FileError, which makes the caller's
    // comparison with Saved fail.
    static ConfigManager::SaveResult save(ConfigManager &config, const ServiceSettings &settings)
    {
        QSignalSpy saved(&config, &ConfigManager::sig_ServiceSettingsSaved);
        config.saveServiceSettings(settings, ConfigManager::SecretPlace::Keyring);
        if (!saved.wait(15000))
            return ConfigManager::SaveResult::FileError;
        return saved.first().at(0).value<ConfigManager::SaveResult>();
    }

    PulseAudioServer m_Sound;
    PrivateKeyring m_Keyring;
};

void TestProviderKeys::initTestCase()
{
    QVERIFY2(m_Sound.startUnreachable(), qPrintable(m_Sound.errorString()));
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
    // The keyring has to be running before its bus address can be exported below.
    QVERIFY2(m_Keyring.start(PrivateKeyring::Mode::Keyring), qPrintable(m_Keyring.errorString()));
    // Before anything in this process uses D-Bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_Keyring.busAddress().toLocal8Bit());
}

void TestProviderKeys::keysLiveInTheKeyring()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    ServiceSettings settings = ServiceSettings::defaults();
    settings.translationProvider = QStringLiteral("deepl");
    settings.deeplKey = QStringLiteral("dk-secret:fx");
    settings.microsoftKey = QStringLiteral("ms-secret");
    settings.microsoftRegion = QStringLiteral("eastasia");
    {
        ConfigManager config(path);
        QCOMPARE(save(config, settings), ConfigManager::SaveResult::Saved);
        QCOMPARE(config.serviceSettings().deeplKey, settings.deeplKey);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The raw file text is searched, so neither the secret values nor the key names may appear
    // anywhere in it, while the plain fields must be there.
    const QByteArray text = file.readAll();
    QVERIFY2(!text.contains("secret") && !text.contains("deeplKey") && !text.contains("microsoftKey"),
             text.constData());
    QVERIFY2(text.contains("translationProvider=deepl") && text.contains("microsoftRegion=eastasia"),
             text.constData());
    QCOMPARE(m_Keyring.lookup(QStringLiteral("deeplKey")), settings.deeplKey);
    QCOMPARE(m_Keyring.lookup(QStringLiteral("microsoftKey")), settings.microsoftKey);

    // The next start reads them back.
    ConfigManager restarted(path);
    QCOMPARE(restarted.serviceSettings().translationProvider, QStringLiteral("deepl"));
    // A fresh start reads only config.ini, so the key stays empty until the keyring is asked.
    QCOMPARE(restarted.serviceSettings().deeplKey, QString());
    QSignalSpy changed(&restarted, &ConfigManager::sig_ServiceSettingsChanged);
    restarted.loadSecretsFromKeyring();
    // The keyring read is asynchronous, and it ends with sig_ServiceSettingsChanged.
    QVERIFY(changed.wait(5000));
    QCOMPARE(restarted.serviceSettings().deeplKey, settings.deeplKey);
    QCOMPARE(restarted.serviceSettings().microsoftKey, settings.microsoftKey);

    // An emptied key leaves the keyring.
    ServiceSettings emptied = restarted.serviceSettings();
    emptied.microsoftKey.clear();
    // Only microsoftKey is cleared, so its entry must go while deeplKey's entry stays.
    QCOMPARE(save(restarted, emptied), ConfigManager::SaveResult::Saved);
    QCOMPARE(m_Keyring.lookup(QStringLiteral("microsoftKey")), QString());
    QCOMPARE(m_Keyring.lookup(QStringLiteral("deeplKey")), settings.deeplKey);
}

void TestProviderKeys::cleanupTestCase()
{
    // Shuts down the private keyring that initTestCase started.
    m_Keyring.stop();
}

TALVIK_TEST_MAIN(TestProviderKeys)
#include "TestProviderKeys.moc"
