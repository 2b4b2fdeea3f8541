/*
 * Tests where ConfigManager keeps the service keys, either in the desktop keyring reached through
 * the Secret Service over D-Bus or in the [service] group of config.ini, and how saving and
 * loading behave when the keyring is unlocked, locked, absent or never answers. Saves report back
 * through sig_ServiceSettingsSaved, which the save() helper waits for; keyring loads are started
 * with loadSecretsFromKeyring and arrive later through sig_ServiceSettingsChanged. KeyringTest's
 * initTestCase must run before anything touches D-Bus, and the keyring's entries persist from one
 * test to the next within a process.
 */
#include "ConfigManager.h"
#include "PipelineFixture.h"
#include "PrivateKeyring.h"
#include "PulseAudioServer.h"
#include "SecretStore.h"
#include "TestCertificates.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The service keys in the desktop keyring, against a real gnome-keyring-daemon on a private session
// bus. TALVIK_TEST_KEYRING chooses what the bus offers (the session bus is picked at its first use,
// so each situation runs in a process of its own): unset, an unlocked keyring (TestSecretStore);
// "none", a bus without any keyring (TestNoKeyring); "silent", a keyring service that never answers
// (TestSilentKeyring).

namespace {

// Key names used both as [service] entries written by writeConfigIni and as the names looked up
// and stored through m_Keyring.
const QString kRecognitionKey = QStringLiteral("recognitionAppKey");
const QString kSecretKey = QStringLiteral("translationSecretKey");

// The user's account as the service page would save it.
ServiceSettings account(const QString &recognitionKey, const QString &secretKey)
{
    // Starts from the defaults, so fields not set here keep their built-in values; roundTrip then
    // expects translationRequestsPerSecond 1 in the file.
    ServiceSettings s = ServiceSettings::defaults();
    s.recognitionUrl = QUrl(QStringLiteral("wss://127.0.0.1:4443/realtime_asr?sn=a"));
    s.recognitionAppId = 24680;
    s.recognitionAppKey = recognitionKey;
    s.translationUrl = QUrl(QStringLiteral("https://127.0.0.1:8443/translate"));
    s.translationAppId = QStringLiteral("13579");
    s.translationSecretKey = secretKey;
    // A valid CA file and certificate, so in invalidValuesStoreNothing only the one replaced field
    // is wrong.
    s.caCertificatesPath = TestCertificates::instance().caFile();
    s.extraCaCertificates = {TestCertificates::instance().caCertificate()};
    return s;
}

// Saves and waits for the result; the result and message go to the out parameters.
void save(ConfigManager &config, const ServiceSettings &settings, ConfigManager::SecretPlace place,
          ConfigManager::SaveResult *result, QString *message = nullptr)
{
    // Exactly one sig_ServiceSettingsSaved per save is required; its first argument is the
    // SaveResult and its second the message. A failed QVERIFY here returns only from this helper
    // and leaves *result unchanged, which is why each caller presets result to a value its
    // following QCOMPARE rejects.
    QSignalSpy saved(&config, &ConfigManager::sig_ServiceSettingsSaved);
    config.saveServiceSettings(settings, place);
    QVERIFY(saved.wait(15000));
    QCOMPARE(saved.size(), 1);
    *result = saved.first().at(0).value<ConfigManager::SaveResult>();
    if (message)
        *message = saved.first().at(1).toString();
}

// The [service] group of the file as it is on disk.
QMap<QString, QString> serviceGroup(const QString &path)
{
    // A fresh QSettings reads what is on disk, not ConfigManager's in-memory state; values are
    // turned into strings so the comparison is textual.
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("service"));
    QMap<QString, QString> values;
    const QStringList keys = settings.childKeys();
    for (const QString &key : keys)
        values.insert(key, settings.value(key).toString());
    return values;
}

// Compares the account fields only; other ServiceSettings members, such as recognitionProvider and
// deepgramKey, are left out.
bool sameAccount(const ServiceSettings &a, const ServiceSettings &b)
{
    return a.recognitionUrl == b.recognitionUrl && a.recognitionAppId == b.recognitionAppId &&
           a.recognitionAppKey == b.recognitionAppKey && a.translationUrl == b.translationUrl &&
           a.translationAppId == b.translationAppId && a.translationSecretKey == b.translationSecretKey &&
           a.caCertificatesPath == b.caCertificatesPath && a.extraCaCertificates == b.extraCaCertificates;
}

// QFile::permissions reports the User flags for the current user alongside the Owner flags, so an
// owner-only file owned by the test process reads back with all four.
const QFileDevice::Permissions kOwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;

// Owns org.freedesktop.secrets on the bus and never answers a call.
class SilentService : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return QString(); }
    // Claims every call by returning true but never replies, so each caller waits out its own time
    // limit.
    bool handleMessage(const QDBusMessage &, const QDBusConnection &) override { return true; }
};

} // namespace

// What every situation shares: a private bus (with or without a keyring), no sound server, a fresh
// folder for config.ini per test.
class KeyringTest : public QObject
{
    Q_OBJECT

protected:
    // Only the situation subclasses construct it, each fixing the keyring mode.
    explicit KeyringTest(PrivateKeyring::Mode mode)
        : m_Mode(mode)
    {}

    // config.ini inside the current test's folder; set in init, the file itself exists only once a
    // test writes it.
    QString m_Path;
    // Replaced in init, which deletes the previous test's folder and its files.
    QScopedPointer<QTemporaryDir> m_Dir;
    // The private bus and keyring shared by all tests of this process; tests store, clear and look
    // up entries directly, so an entry stays from one test to the next unless overwritten or
    // cleared.
    PrivateKeyring m_Keyring;

protected slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

private:
    const PrivateKeyring::Mode m_Mode;
    PulseAudioServer m_Sound;
};

void KeyringTest::initTestCase()
{
    // The sound server and certificates are checked first; if the keyring does not start,
    // DBUS_SESSION_BUS_ADDRESS is never set and QtTest skips every test.
    QVERIFY2(m_Sound.startUnreachable(), qPrintable(m_Sound.errorString()));
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
    QVERIFY2(m_Keyring.start(m_Mode), qPrintable(m_Keyring.errorString()));
    // Before anything in this process uses D-Bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_Keyring.busAddress().toLocal8Bit());
}

void KeyringTest::init()
{
    m_Dir.reset(new QTemporaryDir);
    QVERIFY(m_Dir->isValid());
    m_Path = m_Dir->filePath(QStringLiteral("config.ini"));
}

// Stops the private keyring and its bus; TestSilentKeyring drops its own connection before calling
// this.
void KeyringTest::cleanupTestCase()
{
    m_Keyring.stop();
}

// An unlocked keyring; the last test locks it.
class TestSecretStore : public KeyringTest
{
    Q_OBJECT

public:
    TestSecretStore()
        : KeyringTest(PrivateKeyring::Mode::Keyring)
    {}

private slots:
    void roundTrip();
    void deepgramKeyInTheKeyring();
    void keysLeftInServiceGroupAreRemoved();
    void keyringComesBeforeServiceGroup();
    void invalidValuesStoreNothing_data();
    void invalidValuesStoreNothing();
    void fileErrorRestoresKeyring();
    void configFilePlaceLeavesKeyringAlone();
    // Must stay the last slot: QtTest runs test functions in declaration order, and this one
    // leaves the keyring locked.
    void lockedKeyringIsNotUsed();
};

// A session bus without any keyring.
class TestNoKeyring : public KeyringTest
{
    Q_OBJECT

public:
    TestNoKeyring()
        : KeyringTest(PrivateKeyring::Mode::BusOnly)
    {}

private slots:
    void loadsFromServiceGroup();
    void saveStoresNothing();
    void configFileIsOwnerOnly();
};

// A keyring service that never answers.
class TestSilentKeyring : public KeyringTest
{
    Q_OBJECT

public:
    // BusOnly like TestNoKeyring; initTestCase then claims the Secret Service name with a service
    // that never answers.
    TestSilentKeyring()
        : KeyringTest(PrivateKeyring::Mode::BusOnly)
    {}

private slots:
    void initTestCase();
    void givesUp();
    void cleanupTestCase();

private:
    // An unconnected placeholder until initTestCase replaces it with a separate connection named
    // "silent", the name cleanupTestCase disconnects.
    QDBusConnection m_Silent{QString()};
    SilentService m_Service;
};

// Saves an account into the keyring, then checks the file, the keyring entries, a reload through a
// second ConfigManager, and that neither key reached the log.
void TestSecretStore::roundTrip()
{
    LogRecorder log;
    // Distinctive values, so the substring checks below find any copy of a key in the file or the
    // log.
    const QString recognitionKey = QStringLiteral("rk-Round-7f3a");
    const QString secretKey = QStringLiteral("sk Round;\"=9c1e");
    // An unrelated top-level setting, textSize 31, is already in the file and must survive the
    // save.
    writeConfigIni(m_Dir->path(), {}, {{QStringLiteral("textSize"), QStringLiteral("31")}});
    {
        // Scoped so the first ConfigManager is destroyed before the file is read back and a second
        // one opens it.
        ConfigManager config(m_Path);
        QSignalSpy changed(&config, &ConfigManager::sig_ServiceSettingsChanged);
        ConfigManager::SaveResult result = ConfigManager::SaveResult::FileError;
        save(config, account(recognitionKey, secretKey), ConfigManager::SecretPlace::Keyring, &result);
        QCOMPARE(result, ConfigManager::SaveResult::Saved);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(config.secretSource(), ConfigManager::SecretSource::Keyring);
        QVERIFY(sameAccount(config.serviceSettings(), account(recognitionKey, secretKey)));
        QCOMPARE(config.serviceSettings().extraCaCertificates,
                 QList<QSslCertificate>{TestCertificates::instance().caCertificate()});
    }
    // The file holds the ids and endpoints, never a key.
    const QByteArray file = readFile(m_Path);
    QVERIFY2(!file.contains("rk-Round") && !file.contains("Round;"), file.constData());
    // The whole [service] group is compared, so any extra entry, a key among them, fails the test.
    const QMap<QString, QString> expected{
        {QStringLiteral("recognitionUrl"), QStringLiteral("wss://127.0.0.1:4443/realtime_asr?sn=a")},
        {QStringLiteral("recognitionAppId"), QStringLiteral("24680")},
        {QStringLiteral("translationUrl"), QStringLiteral("https://127.0.0.1:8443/translate")},
        {QStringLiteral("translationAppId"), QStringLiteral("13579")},
        {QStringLiteral("translationRequestsPerSecond"), QStringLiteral("1")},
        {QStringLiteral("caCertificates"), TestCertificates::instance().caFile()}};
    QCOMPARE(serviceGroup(m_Path), expected);
    QCOMPARE(QSettings(m_Path, QSettings::IniFormat).value(QStringLiteral("textSize")).toString(),
             QStringLiteral("31"));
    // The keyring holds them, where any Secret Service client finds them.
    QCOMPARE(m_Keyring.lookup(kRecognitionKey), recognitionKey);
    QCOMPARE(m_Keyring.lookup(kSecretKey), secretKey);

    // The next start: built-in keys until the keyring answers, then the saved ones.
    ConfigManager restarted(m_Path);
    QCOMPARE(restarted.serviceSettings().recognitionAppKey, ServiceSettings::defaults().recognitionAppKey);
    QCOMPARE(restarted.secretSource(), ConfigManager::SecretSource::BuiltIn);
    QSignalSpy changed(&restarted, &ConfigManager::sig_ServiceSettingsChanged);
    // The constructor only reads the file; the keyring values come later, announced by
    // sig_ServiceSettingsChanged.
    restarted.loadSecretsFromKeyring();
    QVERIFY(changed.wait(5000));
    QVERIFY(sameAccount(restarted.serviceSettings(), account(recognitionKey, secretKey)));
    QCOMPARE(restarted.secretSource(), ConfigManager::SecretSource::Keyring);

    // LogRecorder has caught every log line since the start of this test; neither key may appear
    // in any of them.
    const QStringList lines = log.lines();
    for (const QString &line : lines) {
        QVERIFY2(!line.contains(recognitionKey) && !line.contains(secretKey), qPrintable(line));
    }
}

void TestSecretStore::deepgramKeyInTheKeyring()
{
    // The Deepgram key goes where the other keys go, once there is one, and an emptied one leaves.
    const QString deepgramKey = QStringLiteral("dg-Round-5e2b");
    writeConfigIni(m_Dir->path(), {});
    ServiceSettings settings = account(QStringLiteral("rk-1"), QStringLiteral("sk-1"));
    settings.recognitionProvider = ServiceSettings::Recognizer::Deepgram;
    settings.deepgramKey = deepgramKey;
    {
        ConfigManager config(m_Path);
        ConfigManager::SaveResult result = ConfigManager::SaveResult::FileError;
        save(config, settings, ConfigManager::SecretPlace::Keyring, &result);
        QCOMPARE(result, ConfigManager::SaveResult::Saved);
    }
    const QByteArray file = readFile(m_Path);
    QVERIFY2(!file.contains("dg-Round"), file.constData());
    // The provider itself is written to the file, as a lower-case name; only its key is kept out.
    QCOMPARE(serviceGroup(m_Path).value(QStringLiteral("recognitionProvider")), QStringLiteral("deepgram"));
    QCOMPARE(m_Keyring.lookup(QStringLiteral("deepgramKey")), deepgramKey);

    ConfigManager restarted(m_Path);
    QSignalSpy changed(&restarted, &ConfigManager::sig_ServiceSettingsChanged);
    restarted.loadSecretsFromKeyring();
    QVERIFY(changed.wait(5000));
    QCOMPARE(restarted.serviceSettings().deepgramKey, deepgramKey);
    QCOMPARE(restarted.serviceSettings().recognitionProvider, ServiceSettings::Recognizer::Deepgram);

    // Back to the first service without a Deepgram key: the keyring forgets it.
    settings.recognitionProvider = ServiceSettings::Recognizer::Baidu;
    settings.deepgramKey.clear();
    ConfigManager::SaveResult result = ConfigManager::SaveResult::FileError;
    save(restarted, settings, ConfigManager::SecretPlace::Keyring, &result);
    QCOMPARE(result, ConfigManager::SaveResult::Saved);
    QVERIFY(m_Keyring.lookup(QStringLiteral("deepgramKey")).isEmpty());
    QCOMPARE(serviceGroup(m_Path).value(QStringLiteral("recognitionProvider")), QStringLiteral("baidu"));
}

// Keys written by hand into [service] are the secret source at start. A keyring save moves the new
// keys into the keyring and drops both key entries from the file, while textColor in another group
// stays and recognitionAppId is overwritten with 24680.
void TestSecretStore::keysLeftInServiceGroupAreRemoved()
{
    writeConfigIni(m_Dir->path(),
                   {{kRecognitionKey, QStringLiteral("hand-written-rk")},
                    {kSecretKey, QStringLiteral("hand-written-sk")},
                    {QStringLiteral("recognitionAppId"), QStringLiteral("111")}},
                   {{QStringLiteral("textColor"), QStringLiteral("#00ff00")}});
    ConfigManager config(m_Path);
    QCOMPARE(config.secretSource(), ConfigManager::SecretSource::ConfigFile);
    ConfigManager::SaveResult result = ConfigManager::SaveResult::FileError;
    save(config, account(QStringLiteral("moved-rk"), QStringLiteral("moved-sk")),
         ConfigManager::SecretPlace::Keyring, &result);
    QCOMPARE(result, ConfigManager::SaveResult::Saved);
    const QByteArray file = readFile(m_Path);
    // "AppKey" and "SecretKey" catch the key names themselves, so even an emptied key entry left
    // in the file would fail.
    QVERIFY2(!file.contains("hand-written") && !file.contains("moved-") && !file.contains("AppKey") &&
                 !file.contains("SecretKey"),
             file.constData());
    QVERIFY2(file.contains("#00ff00"), file.constData());
    QCOMPARE(serviceGroup(m_Path).value(QStringLiteral("recognitionAppId")), QStringLiteral("24680"));
    QCOMPARE(m_Keyring.lookup(kRecognitionKey), QStringLiteral("moved-rk"));
    QCOMPARE(m_Keyring.lookup(kSecretKey), QStringLiteral("moved-sk"));
}

void TestSecretStore::keyringComesBeforeServiceGroup()
{
    // Only the recognition key in the keyring: the secret key still comes from the file.
    QVERIFY(m_Keyring.store(kRecognitionKey, QStringLiteral("from-keyring")));
    QVERIFY(m_Keyring.clear(kSecretKey));
    writeConfigIni(m_Dir->path(), {{kRecognitionKey, QStringLiteral("from-file-rk")},
                                   {kSecretKey, QStringLiteral("from-file-sk")}});
    ConfigManager config(m_Path);
    // Until the keyring answers, the file's key is in use.
    QCOMPARE(config.serviceSettings().recognitionAppKey, QStringLiteral("from-file-rk"));
    QSignalSpy changed(&config, &ConfigManager::sig_ServiceSettingsChanged);
    config.loadSecretsFromKeyring();
    QVERIFY(changed.wait(5000));
    QCOMPARE(config.serviceSettings().recognitionAppKey, QStringLiteral("from-keyring"));
    QCOMPARE(config.serviceSettings().translationSecretKey, QStringLiteral("from-file-sk"));
    // One key from the keyring is enough to report Keyring as the source, though the other still
    // comes from the file.
    QCOMPARE(config.secretSource(), ConfigManager::SecretSource::Keyring);
    // Reading changes nothing on disk.
    QCOMPARE(serviceGroup(m_Path).value(kRecognitionKey), QStringLiteral("from-file-rk"));
}

// Each row puts one bad value into an otherwise valid account; field names the ServiceSettings
// member to replace, or the key name for the two keys.
void TestSecretStore::invalidValuesStoreNothing_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::newRow("recognition id with letters")
        << QStringLiteral("translationAppId") << QStringLiteral("12a");
    QTest::newRow("translation id too long")
        << QStringLiteral("translationAppId") << QStringLiteral("1234567890123456789");
    QTest::newRow("negative recognition id") << QStringLiteral("recognitionAppId") << QStringLiteral("-4");
    QTest::newRow("recognition key with a quote") << kRecognitionKey << QStringLiteral("ab\"c");
    QTest::newRow("recognition key with a backslash") << kRecognitionKey << QStringLiteral("ab\\c");
    QTest::newRow("empty recognition key") << kRecognitionKey << QString();
    QTest::newRow("secret key with a newline") << kSecretKey << QStringLiteral("ab\ncd");
    QTest::newRow("secret key with DEL") << kSecretKey << QStringLiteral("ab\x7f");
    QTest::newRow("recognition url of another scheme")
        << QStringLiteral("recognitionUrl") << QStringLiteral("https://127.0.0.1/");
    QTest::newRow("recognition url without host")
        << QStringLiteral("recognitionUrl") << QStringLiteral("wss:///asr");
    QTest::newRow("translation url that does not parse")
        << QStringLiteral("translationUrl") << QStringLiteral("https://[::1");
    QTest::newRow("CA file that vanished") << QStringLiteral("caCertificates") << QStringLiteral("gone.pem");
    QTest::newRow("CA file without certificates")
        << QStringLiteral("caCertificates") << QStringLiteral("config.ini");
}

// A first valid save sets a known state. The second save, with one bad value, must be refused as a
// whole: InvalidValues with a message, no change signal, unchanged settings, a byte-identical
// file, and the earlier keyring entries.
void TestSecretStore::invalidValuesStoreNothing()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    writeConfigIni(m_Dir->path(), {{QStringLiteral("recognitionAppId"), QStringLiteral("777")}});
    ConfigManager config(m_Path);
    ConfigManager::SaveResult result = ConfigManager::SaveResult::FileError;
    save(config, account(QStringLiteral("before-rk"), QStringLiteral("before-sk")),
         ConfigManager::SecretPlace::Keyring, &result);
    QCOMPARE(result, ConfigManager::SaveResult::Saved);
    const QByteArray fileBefore = readFile(m_Path);
    const ServiceSettings before = config.serviceSettings();

    ServiceSettings bad = account(QStringLiteral("after-rk"), QStringLiteral("after-sk"));
    // Any field not matched falls through to caCertificatesPath, which is how both CA rows are
    // applied; recognitionAppId goes through toLongLong, so "-4" becomes -4.
    if (field == QLatin1String("recognitionAppId"))
        bad.recognitionAppId = value.toLongLong();
    else if (field == QLatin1String("translationAppId"))
        bad.translationAppId = value;
    else if (field == kRecognitionKey)
        bad.recognitionAppKey = value;
    else if (field == kSecretKey)
        bad.translationSecretKey = value;
    else if (field == QLatin1String("recognitionUrl"))
        bad.recognitionUrl = QUrl(value);
    else if (field == QLatin1String("translationUrl"))
        bad.translationUrl = QUrl(value);
    else
        bad.caCertificatesPath = value;
    QSignalSpy changed(&config, &ConfigManager::sig_ServiceSettingsChanged);
    QString message;
    save(config, bad, ConfigManager::SecretPlace::Keyring, &result, &message);
    QCOMPARE(result, ConfigManager::SaveResult::InvalidValues);
    QVERIFY(!message.isEmpty());
    QCOMPARE(changed.size(), 0);
    QVERIFY(sameAccount(config.serviceSettings(), before));
    QCOMPARE(readFile(m_Path), fileBefore);
    QCOMPARE(m_Keyring.lookup(kRecognitionKey), QStringLiteral("before-rk"));
    QCOMPARE(m_Keyring.lookup(kSecretKey), QStringLiteral("before-sk"));
}

void TestSecretStore::fileErrorRestoresKeyring()
{
    // The file's folder turns into a plain file after start: no write can succeed, even as root.
    const QString folder = m_Dir->filePath(QStringLiteral("data"));
    // writeConfigIni returns the path of config.ini inside the new data folder.
    const QString path =
        writeConfigIni(folder, {{QStringLiteral("recognitionAppId"), QStringLiteral("555")}});
    ConfigManager config(path);
    ConfigManager::SaveResult result = ConfigManager::SaveResult::Saved;
    save(config, account(QStringLiteral("kept-rk"), QStringLiteral("kept-sk")),
         ConfigManager::SecretPlace::Keyring, &result);
    QCOMPARE(result, ConfigManager::SaveResult::Saved);
    const ServiceSettings before = config.serviceSettings();
    // Putting a plain file in the folder's place makes the config path unreachable for every later
    // write.
    QVERIFY(QDir(folder).removeRecursively());
    writeFile(folder, "not a folder");

    QSignalSpy changed(&config, &ConfigManager::sig_ServiceSettingsChanged);
    ServiceSettings lost = account(QStringLiteral("lost-rk"), QStringLiteral("lost-sk"));
    lost.translationAppId = QStringLiteral("99999");
    QString message;
    // The save must fail as FileError with a message naming the file, emit no change, keep the
    // in-memory account, and leave the keyring holding the kept- values rather than the lost-
    // ones.
    save(config, lost, ConfigManager::SecretPlace::Keyring, &result, &message);
    QCOMPARE(result, ConfigManager::SaveResult::FileError);
    QVERIFY2(message.contains(QStringLiteral("config.ini")), qPrintable(message));
    QCOMPARE(changed.size(), 0);
    QVERIFY(sameAccount(config.serviceSettings(), before));
    QCOMPARE(m_Keyring.lookup(kRecognitionKey), QStringLiteral("kept-rk"));
    QCOMPARE(m_Keyring.lookup(kSecretKey), QStringLiteral("kept-sk"));

    // Once the folder is back, the next write of another setting does not carry the failed values.
    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().mkpath(folder));
    // sync() forces the write at once, so the file can be read right away: it must hold the new
    // textSize but neither the failed translationAppId 99999 nor any lost- key.
    config.setTextSize(40);
    config.sync();
    const QByteArray file = readFile(path);
    QVERIFY2(file.contains("textSize=40"), file.constData());
    QVERIFY2(!file.contains("99999") && !file.contains("lost-"), file.constData());
}

// A ConfigFile save writes both keys into [service] and leaves the entry stored beforehand in the
// keyring alone. The file starts readable by group and others; storing keys in it narrows it to
// owner-only.
void TestSecretStore::configFilePlaceLeavesKeyringAlone()
{
    QVERIFY(m_Keyring.store(kRecognitionKey, QStringLiteral("keyring-rk")));
    writeConfigIni(m_Dir->path(), {});
    QVERIFY(QFile::setPermissions(m_Path, kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    ConfigManager config(m_Path);
    ConfigManager::SaveResult result = ConfigManager::SaveResult::FileError;
    save(config, account(QStringLiteral("file-rk"), QStringLiteral("file-sk")),
         ConfigManager::SecretPlace::ConfigFile, &result);
    QCOMPARE(result, ConfigManager::SaveResult::Saved);
    QCOMPARE(config.secretSource(), ConfigManager::SecretSource::ConfigFile);
    QCOMPARE(serviceGroup(m_Path).value(kRecognitionKey), QStringLiteral("file-rk"));
    QCOMPARE(serviceGroup(m_Path).value(kSecretKey), QStringLiteral("file-sk"));
    QCOMPARE(QFile::permissions(m_Path), kOwnerOnly);
    QCOMPARE(m_Keyring.lookup(kRecognitionKey), QStringLiteral("keyring-rk"));
}

// Runs last: the keyring stays locked.
void TestSecretStore::lockedKeyringIsNotUsed()
{
    QVERIFY(m_Keyring.store(kRecognitionKey, QStringLiteral("locked-away")));
    // The store comes first, so the locked collection holds an entry that a load could otherwise
    // find.
    QVERIFY2(m_Keyring.lock(), "secret-tool lock did not lock the login collection");
    writeConfigIni(m_Dir->path(), {{kRecognitionKey, QStringLiteral("from-file")}});
    const QByteArray fileBefore = readFile(m_Path);
    ConfigManager config(m_Path);
    QSignalSpy changed(&config, &ConfigManager::sig_ServiceSettingsChanged);

    // No prompt is waited for: the answer comes well before the keyring time limit.
    QElapsedTimer elapsed;
    elapsed.start();
    ConfigManager::SaveResult result = ConfigManager::SaveResult::Saved;
    QString message;
    save(config, account(QStringLiteral("new-rk"), QStringLiteral("new-sk")),
         ConfigManager::SecretPlace::Keyring, &result, &message);
    // A locked keyring is reported as KeyringLocked with a message, distinct from NoKeyring.
    QCOMPARE(result, ConfigManager::SaveResult::KeyringLocked);
    QVERIFY(!message.isEmpty());
    QVERIFY2(elapsed.elapsed() < 4000, qPrintable(QString::number(elapsed.elapsed())));
    // Nothing is written: the file still holds its own key byte for byte.
    QCOMPARE(readFile(m_Path), fileBefore);

    // A load from the locked keyring emits no change and keeps the file's key and the ConfigFile
    // source; the keyring stays locked afterwards.
    config.loadSecretsFromKeyring();
    QVERIFY(!changed.wait(1000));
    QCOMPARE(config.serviceSettings().recognitionAppKey, QStringLiteral("from-file"));
    QCOMPARE(config.secretSource(), ConfigManager::SecretSource::ConfigFile);
    QVERIFY(m_Keyring.isLocked());
}

// With no keyring on the bus a load emits nothing. The secret key comes from the file, the absent
// recognition key keeps its built-in default, and the source is ConfigFile because a key came from
// the file.
void TestNoKeyring::loadsFromServiceGroup()
{
    writeConfigIni(m_Dir->path(), {{kSecretKey, QStringLiteral("file-sk")}});
    ConfigManager config(m_Path);
    QSignalSpy changed(&config, &ConfigManager::sig_ServiceSettingsChanged);
    config.loadSecretsFromKeyring();
    QVERIFY(!changed.wait(1000));
    QCOMPARE(config.serviceSettings().translationSecretKey, QStringLiteral("file-sk"));
    QCOMPARE(config.serviceSettings().recognitionAppKey, ServiceSettings::defaults().recognitionAppKey);
    QCOMPARE(config.secretSource(), ConfigManager::SecretSource::ConfigFile);
}

// A keyring save with no keyring reports NoKeyring within 4 s, changes nothing in memory or on
// disk, and emits no change.
void TestNoKeyring::saveStoresNothing()
{
    writeConfigIni(m_Dir->path(), {{QStringLiteral("translationAppId"), QStringLiteral("4")}});
    const QByteArray fileBefore = readFile(m_Path);
    ConfigManager config(m_Path);
    const ServiceSettings before = config.serviceSettings();
    QSignalSpy changed(&config, &ConfigManager::sig_ServiceSettingsChanged);
    QElapsedTimer elapsed;
    elapsed.start();
    ConfigManager::SaveResult result = ConfigManager::SaveResult::Saved;
    QString message;
    save(config, account(QStringLiteral("rk"), QStringLiteral("sk")), ConfigManager::SecretPlace::Keyring,
         &result, &message);
    QCOMPARE(result, ConfigManager::SaveResult::NoKeyring);
    QVERIFY(!message.isEmpty());
    QVERIFY2(elapsed.elapsed() < 4000, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(changed.size(), 0);
    QVERIFY(sameAccount(config.serviceSettings(), before));
    QCOMPARE(readFile(m_Path), fileBefore);
}

void TestNoKeyring::configFileIsOwnerOnly()
{
    // No file yet: the one created holds the keys from the start, so it is owner-only from the start.
    ConfigManager config(m_Path);
    QSignalSpy changed(&config, &ConfigManager::sig_ServiceSettingsChanged);
    ConfigManager::SaveResult result = ConfigManager::SaveResult::FileError;
    save(config, account(QStringLiteral("plain-rk"), QStringLiteral("plain-sk")),
         ConfigManager::SecretPlace::ConfigFile, &result);
    QCOMPARE(result, ConfigManager::SaveResult::Saved);
    // Unlike the refused saves, a successful save emits sig_ServiceSettingsChanged once.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(QFile::permissions(m_Path), kOwnerOnly);
    QCOMPARE(serviceGroup(m_Path).value(kRecognitionKey), QStringLiteral("plain-rk"));
    QCOMPARE(serviceGroup(m_Path).value(kSecretKey), QStringLiteral("plain-sk"));

    // A new manager reads the keys from the file at construction, without any keyring load.
    ConfigManager restarted(m_Path);
    QVERIFY(sameAccount(restarted.serviceSettings(),
                        account(QStringLiteral("plain-rk"), QStringLiteral("plain-sk"))));
    QCOMPARE(restarted.secretSource(), ConfigManager::SecretSource::ConfigFile);
}

// QtTest invokes the most derived initTestCase by name, so this one must call the base's itself. A
// failed QVERIFY inside the base returns only from that function, hence the currentTestFailed
// check before going on.
void TestSilentKeyring::initTestCase()
{
    KeyringTest::initTestCase();
    if (QTest::currentTestFailed())
        return;
    m_Silent = QDBusConnection::connectToBus(m_Keyring.busAddress(), QStringLiteral("silent"));
    QVERIFY(m_Silent.isConnected());
    // SubPath makes the object take calls for every path below /org/freedesktop/secrets, so calls
    // on collections and items go unanswered too.
    QVERIFY(m_Silent.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &m_Service,
                                           QDBusConnection::SubPath));
    // The name is claimed only after the object is in place, so any call reaching the name finds a
    // connection that swallows it.
    QVERIFY(m_Silent.registerService(QStringLiteral("org.freedesktop.secrets")));
}

// Drops the silent connection, and with it the service name, before the base stops the bus.
void TestSilentKeyring::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("silent"));
    KeyringTest::cleanupTestCase();
}

// SecretStore's default limit is 5 s; the test lowers it to 3 s through ConfigManager. The load
// must return at once and never emit a change; a keyring save must fail as NoKeyring only once the
// limit has run out, between 2950 ms and 8000 ms after the call.
void TestSilentKeyring::givesUp()
{
    QCOMPARE(SecretStore().timeout(), std::chrono::milliseconds(5000));
    writeConfigIni(m_Dir->path(), {{kRecognitionKey, QStringLiteral("file-rk")}});
    const QByteArray fileBefore = readFile(m_Path);
    ConfigManager config(m_Path);
    // Long enough that a busy machine's D-Bus set-up is not mistaken for waiting out the limit.
    constexpr int kTimeoutMs = 3000;
    config.setKeyringTimeout(std::chrono::milliseconds(kTimeoutMs));
    QSignalSpy changed(&config, &ConfigManager::sig_ServiceSettingsChanged);

    QElapsedTimer elapsed;
    elapsed.start();
    config.loadSecretsFromKeyring();
    // Start-up goes on at once: it does not wait for the keyring's answer, nor for its time limit.
    QVERIFY2(elapsed.elapsed() < kTimeoutMs, qPrintable(QString::number(elapsed.elapsed())));
    // Waits a second beyond the limit, showing the load gives up silently and keeps the file's
    // key.
    QVERIFY(!changed.wait(kTimeoutMs + 1000));
    QCOMPARE(config.serviceSettings().recognitionAppKey, QStringLiteral("file-rk"));

    elapsed.restart();
    ConfigManager::SaveResult result = ConfigManager::SaveResult::Saved;
    save(config, account(QStringLiteral("rk"), QStringLiteral("sk")), ConfigManager::SecretPlace::Keyring,
         &result);
    QCOMPARE(result, ConfigManager::SaveResult::NoKeyring);
    QVERIFY2(elapsed.elapsed() >= kTimeoutMs - 50 && elapsed.elapsed() < kTimeoutMs + 5000,
             qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(readFile(m_Path), fileBefore);
    QCOMPARE(changed.size(), 0);
}

// main is written out so it can choose the test class from TALVIK_TEST_KEYRING before running it;
// QApplication is created after TestEnvironment.
int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    const QByteArray situation = qgetenv("TALVIK_TEST_KEYRING");
    // An unset variable, or any value other than "none" and "silent", runs TestSecretStore.
    if (situation == "none") {
        TestNoKeyring test;
        return QTest::qExec(&test, argc, argv);
    }
    if (situation == "silent") {
        TestSilentKeyring test;
        return QTest::qExec(&test, argc, argv);
    }
    TestSecretStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestSecretStore.moc"
