/*
 * Checks how ConfigManager turns the [service] group of a config.ini into ServiceSettings. Absent
 * keys give the built-in defaults, usable keys are read as written, and one unusable value gives
 * one log line while only that field keeps its default. init gives each test an empty temporary
 * directory, writeConfigIni puts a config.ini there, and a ConfigManager loads it. initTestCase
 * runs first: it starts the sound server unreachable, because loading looks for microphones, and
 * it checks that the test certificates are ready. Further tests call the static validators and URL
 * parsers directly, check that extra CAs are added to the system CAs, that saving other settings
 * leaves the group as written, and when the built-in account counts as in use.
 */
#include "ConfigManager.h"
#include "PipelineFixture.h"
#include "PulseAudioServer.h"
#include "ServiceSettings.h"
#include "TestCertificates.h"
#include "TestMain.h"

#include <QSettings>
#include <QTemporaryDir>

// The [service] group of config.ini, as the program's configuration store reads it.
class TestServiceSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void defaultsWithoutGroup();
    void readsEveryKey();
    void unusableValueLoggedOnceDefaultUsed_data();
    void unusableValueLoggedOnceDefaultUsed();
    void relativeCaFileIsBesideConfig();
    void extraCasKeepSystemCas();
    void groupIsNeverWritten();
    void validators_data();
    void validators();
    void endpoints_data();
    void endpoints();
    void caPathKeptAsWritten();
    void builtInAccountInUse();

private:
    // Started once for the whole test case, in a state no client can reach, so ConfigManager's
    // microphone lookup finds no sound server.
    PulseAudioServer m_Sound;
    // Replaced before every test, so each ConfigManager reads a config.ini from a directory
    // holding nothing left by earlier tests.
    QScopedPointer<QTemporaryDir> m_Dir;
};

void TestServiceSettings::initTestCase()
{
    // The configuration store looks for microphones; there is no sound server here.
    QVERIFY2(m_Sound.startUnreachable(), qPrintable(m_Sound.errorString()));
    // The CA file and its certificate are used by several tests; if they cannot be produced, the
    // whole case stops here.
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
}

void TestServiceSettings::init()
{
    // Resetting deletes the previous QTemporaryDir, which removes its directory and files such as
    // my-ca.pem along with it.
    m_Dir.reset(new QTemporaryDir);
    QVERIFY(m_Dir->isValid());
}

void TestServiceSettings::defaultsWithoutGroup()
{
    // An empty key map gives a [service] group with no keys, so every field must come out equal to
    // its built-in value.
    ConfigManager config(writeConfigIni(m_Dir->path(), {}));
    const ServiceSettings &s = config.serviceSettings();
    QCOMPARE(s.recognitionUrl.toString(),
             QStringLiteral("wss://vop.baidu.com/realtime_asr?sn=mpcxwh_zxasic"));
    QCOMPARE(s.recognitionAppId, qint64(51736842));
    QCOMPARE(s.recognitionAppKey, QStringLiteral("Qm7Lp2Xv9RtK4wZc8NbH3sJd"));
    QCOMPARE(s.translationUrl.toString(),
             QStringLiteral("https://fanyi-api.baidu.com/api/trans/vip/translate"));
    QCOMPARE(s.translationAppId, QStringLiteral("30417728815940263"));
    QCOMPARE(s.translationSecretKey, QStringLiteral("Hc1Au2CcH5pAf0ZlG2iQ"));
    // With no caCertificates key there are no extra certificates.
    QVERIFY(s.extraCaCertificates.isEmpty());
    // Even with no extra CAs, peers must still be verified.
    QCOMPARE(s.sslConfiguration().peerVerifyMode(), QSslSocket::VerifyPeer);
}

void TestServiceSettings::readsEveryKey()
{
    LogRecorder log;
    // The values test exact reading. "0012345" has leading zeros, the recognition key contains a
    // space, and the secret key contains a quote, semicolon, equals sign, plus sign and space that
    // must survive the INI round trip unchanged.
    const QString path = writeConfigIni(
        m_Dir->path(), {{QStringLiteral("recognitionUrl"), QStringLiteral("wss://127.0.0.1:4443/asr?sn=a")},
                        {QStringLiteral("recognitionAppId"), QStringLiteral("0012345")},
                        {QStringLiteral("recognitionAppKey"), QStringLiteral("key-1 2")},
                        {QStringLiteral("translationUrl"), QStringLiteral("https://localhost:8443/t")},
                        {QStringLiteral("translationAppId"), QStringLiteral("777")},
                        {QStringLiteral("translationSecretKey"), QStringLiteral("s\"e;c=r+e t")},
                        {QStringLiteral("caCertificates"), TestCertificates::instance().caFile()}});
    ConfigManager config(path);
    const ServiceSettings &s = config.serviceSettings();
    QCOMPARE(s.recognitionUrl, QUrl(QStringLiteral("wss://127.0.0.1:4443/asr?sn=a")));
    // The app id is read as a number, so "0012345" becomes 12345.
    QCOMPARE(s.recognitionAppId, qint64(12345));
    QCOMPARE(s.recognitionAppKey, QStringLiteral("key-1 2"));
    QCOMPARE(s.translationUrl, QUrl(QStringLiteral("https://localhost:8443/t")));
    QCOMPARE(s.translationAppId, QStringLiteral("777"));
    QCOMPARE(s.translationSecretKey, QStringLiteral("s\"e;c=r+e t"));
    QCOMPARE(s.extraCaCertificates, QList<QSslCertificate>{TestCertificates::instance().caCertificate()});
    // Valid values must not produce any unusable-setting log line.
    QCOMPARE(log.count(QStringLiteral("service setting unusable")), 0);
}

void TestServiceSettings::unusableValueLoggedOnceDefaultUsed_data()
{
    // Each row names one key and a value for it that must be rejected.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    const QString appId = QStringLiteral("recognitionAppId");
    QTest::newRow("app id with letters") << appId << QStringLiteral("5173abc");
    QTest::newRow("negative app id") << appId << QStringLiteral("-5");
    QTest::newRow("app id in exponent form") << appId << QStringLiteral("1e5");
    QTest::newRow("empty app id") << appId << QString();
    // This has 22 digits, more than the 18 that validators_data shows isValidId accepting.
    QTest::newRow("app id too long") << appId << QStringLiteral("1234567890123456789012");
    QTest::newRow("url that does not parse")
        << QStringLiteral("recognitionUrl") << QStringLiteral("wss://exa mple:x/");
    QTest::newRow("recognition url without host")
        << QStringLiteral("recognitionUrl") << QStringLiteral("wss:///realtime_asr");
    QTest::newRow("recognition url of another scheme")
        << QStringLiteral("recognitionUrl") << QStringLiteral("https://127.0.0.1/realtime_asr");
    // A double quote is rejected in the recognition key, as isValidRecognitionAppKey also rejects
    // quotes and backslashes.
    QTest::newRow("key breaking the START frame")
        << QStringLiteral("recognitionAppKey") << QStringLiteral("ab\"cd");
    QTest::newRow("key with a backslash") << QStringLiteral("recognitionAppKey") << QStringLiteral("ab\\cd");
    QTest::newRow("empty key") << QStringLiteral("recognitionAppKey") << QString();
    QTest::newRow("translation url of another scheme")
        << QStringLiteral("translationUrl") << QStringLiteral("ftp://127.0.0.1/translate");
    QTest::newRow("translation url that does not parse")
        << QStringLiteral("translationUrl") << QStringLiteral("https://[::1");
    QTest::newRow("translation app id with letters")
        << QStringLiteral("translationAppId") << QStringLiteral("30417x");
    QTest::newRow("empty secret key") << QStringLiteral("translationSecretKey") << QString();
    QTest::newRow("missing CA file") << QStringLiteral("caCertificates")
                                     << QStringLiteral("/nonexistent/ca.pem");
    // A relative CA path is resolved beside config.ini (see relativeCaFileIsBesideConfig), so this
    // names the INI file itself: it exists, but it holds no certificates.
    QTest::newRow("CA file without certificates")
        << QStringLiteral("caCertificates") << QStringLiteral("config.ini");
    QTest::newRow("CA path of a folder") << QStringLiteral("caCertificates") << QStringLiteral("/");
    // The device never reaches end of file, so this row passes only if loading still finishes and
    // reports the key as unusable.
    QTest::newRow("CA path of an endless device")
        << QStringLiteral("caCertificates") << QStringLiteral("/dev/zero");
    QTest::newRow("empty CA path") << QStringLiteral("caCertificates") << QString();
}

void TestServiceSettings::unusableValueLoggedOnceDefaultUsed()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    // Records log output from here on, so the lines produced while ConfigManager loads can be
    // counted.
    LogRecorder log;
    // Every other key is usable, so exactly one line is expected.
    QMap<QString, QString> service{
        {QStringLiteral("recognitionUrl"), QStringLiteral("wss://127.0.0.1:1/realtime_asr")},
        {QStringLiteral("recognitionAppId"), QStringLiteral("42")},
        {QStringLiteral("recognitionAppKey"), QStringLiteral("k")},
        {QStringLiteral("translationUrl"), QStringLiteral("https://127.0.0.1:1/t")},
        {QStringLiteral("translationAppId"), QStringLiteral("43")},
        {QStringLiteral("translationSecretKey"), QStringLiteral("s")},
        {QStringLiteral("caCertificates"), TestCertificates::instance().caFile()}};
    // insert replaces the usable value of the row's key, so exactly one key in the group is bad.
    service.insert(key, value);
    ConfigManager config(writeConfigIni(m_Dir->path(), service));
    const ServiceSettings &s = config.serviceSettings();
    // A separate copy of the built-in values, used to tell which fields fell back.
    const ServiceSettings defaults = ServiceSettings::defaults();

    // Only lines with this label count, and exactly one is expected. That line must name the bad
    // key.
    const QStringList lines = log.withLabel(QStringLiteral("service setting unusable, default used:"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(key), qPrintable(lines.first()));

    // For caCertificates the default is no extra certificates, so an empty list means the default
    // was used.
    const QMap<QString, bool> isDefault{
        {QStringLiteral("recognitionUrl"), s.recognitionUrl == defaults.recognitionUrl},
        {QStringLiteral("recognitionAppId"), s.recognitionAppId == defaults.recognitionAppId},
        {QStringLiteral("recognitionAppKey"), s.recognitionAppKey == defaults.recognitionAppKey},
        {QStringLiteral("translationUrl"), s.translationUrl == defaults.translationUrl},
        {QStringLiteral("translationAppId"), s.translationAppId == defaults.translationAppId},
        {QStringLiteral("translationSecretKey"), s.translationSecretKey == defaults.translationSecretKey},
        {QStringLiteral("caCertificates"), s.extraCaCertificates.isEmpty()}};
    for (auto it = isDefault.cbegin(); it != isDefault.cend(); ++it)
        QVERIFY2(it.value() == (it.key() == key), qPrintable(it.key()));
}

void TestServiceSettings::relativeCaFileIsBesideConfig()
{
    // Puts a copy of the test CA beside config.ini under a relative name.
    QFile::copy(TestCertificates::instance().caFile(), m_Dir->filePath(QStringLiteral("my-ca.pem")));
    // "my-ca.pem" must be resolved against config.ini's directory, not the working directory, for
    // the certificate to be found.
    ConfigManager config(
        writeConfigIni(m_Dir->path(), {{QStringLiteral("caCertificates"), QStringLiteral("my-ca.pem")}}));
    QCOMPARE(config.serviceSettings().extraCaCertificates,
             QList<QSslCertificate>{TestCertificates::instance().caCertificate()});
}

void TestServiceSettings::extraCasKeepSystemCas()
{
    ConfigManager config(writeConfigIni(
        m_Dir->path(), {{QStringLiteral("caCertificates"), TestCertificates::instance().caFile()}}));
    // The SSL configuration built from the settings, with the extra CA from config.ini.
    const QSslConfiguration ssl = config.serviceSettings().sslConfiguration();
    QCOMPARE(ssl.peerVerifyMode(), QSslSocket::VerifyPeer);
    const QList<QSslCertificate> cas = ssl.caCertificates();
    QVERIFY(cas.contains(TestCertificates::instance().caCertificate()));
    // The services' public hosts are still verified against the system's CAs.
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    // Without system CAs the loop below would prove nothing, so the test is reported as skipped
    // instead.
    if (system.isEmpty())
        QSKIP("this machine has no system CA certificates");
    for (const QSslCertificate &ca : system)
        QVERIFY2(cas.contains(ca), qPrintable(ca.subjectDisplayName()));
}

void TestServiceSettings::groupIsNeverWritten()
{
    // The group gets one key, with a value that is not the built-in one.
    const QString path =
        writeConfigIni(m_Dir->path(), {{QStringLiteral("recognitionAppId"), QStringLiteral("42")}});
    {
        // The inner scope destroys the ConfigManager after sync, before QSettings reads the file
        // back.
        ConfigManager config(path);
        // Changes to settings outside the group make sure the file is actually written.
        config.setTextSize(30);
        config.setTranslationLanguage(QStringLiteral("zh"), QStringLiteral("en"));
        config.sync();
    }
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("service"));
    // Only the key the test wrote is left. Saving added no defaults and no other service keys.
    QCOMPARE(settings.childKeys(), QStringList{QStringLiteral("recognitionAppId")});
    // The value is still "42" as written.
    QCOMPARE(settings.value(QStringLiteral("recognitionAppId")).toString(), QStringLiteral("42"));
}

void TestServiceSettings::validators_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("id");
    QTest::addColumn<bool>("recognitionKey");
    QTest::addColumn<bool>("secretKey");

    // Leading zeros are allowed in an id, and both keys accept digits.
    QTest::newRow("digits") << QStringLiteral("0012345") << true << true << true;
    QTest::newRow("eighteen digits") << QStringLiteral("123456789012345678") << true << true << true;
    // Nineteen digits is one too many for an id, while eighteen passes, so 18 is the longest id.
    // Both keys take it.
    QTest::newRow("nineteen digits") << QStringLiteral("1234567890123456789") << false << true << true;
    // Empty is rejected by all three checks.
    QTest::newRow("empty") << QString() << false << false << false;
    QTest::newRow("letters and spaces") << QStringLiteral("ab c-1") << false << true << true;
    // Digits outside ASCII are not id digits, though both keys accept them.
    QTest::newRow("non-ASCII digits") << QStringLiteral("\u0661\u0662") << false << true << true;
    // A quote or backslash is rejected only in the recognition key; the secret key accepts both.
    QTest::newRow("quote") << QStringLiteral("a\"b") << false << false << true;
    QTest::newRow("backslash") << QStringLiteral("a\\b") << false << false << true;
    // Control characters such as tab, DEL and C1 codes are rejected by every check.
    QTest::newRow("tab") << QStringLiteral("a\tb") << false << false << false;
    QTest::newRow("DEL") << QStringLiteral("a\x7f") << false << false << false;
    QTest::newRow("C1 control") << QStringLiteral("a\u0085") << false << false << false;
    QTest::newRow("non-ASCII text") << QStringLiteral("钥匙") << false << true << true;
}

void TestServiceSettings::validators()
{
    QFETCH(QString, value);
    QFETCH(bool, id);
    QFETCH(bool, recognitionKey);
    QFETCH(bool, secretKey);
    QCOMPARE(ServiceSettings::isValidId(value), id);
    QCOMPARE(ServiceSettings::isValidRecognitionAppKey(value), recognitionKey);
    QCOMPARE(ServiceSettings::isValidSecretKey(value), secretKey);
}

void TestServiceSettings::endpoints_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("recognition");
    QTest::addColumn<bool>("translation");

    // Recognition accepts only ws and wss, and translation accepts only http and https. Each
    // parser returns an invalid QUrl for anything else or when the host is missing.
    QTest::newRow("wss") << QStringLiteral("wss://asr.example.com/realtime_asr?sn=x") << true << false;
    QTest::newRow("ws with port") << QStringLiteral("ws://127.0.0.1:8080/asr") << true << false;
    QTest::newRow("https") << QStringLiteral("https://api.example.com/translate") << false << true;
    QTest::newRow("http IPv6") << QStringLiteral("http://[::1]:8443/t") << false << true;
    // A missing host fails both parsers, even with a fitting scheme.
    QTest::newRow("no host") << QStringLiteral("wss:///asr") << false << false;
    QTest::newRow("no scheme") << QStringLiteral("asr.example.com/asr") << false << false;
    QTest::newRow("other scheme") << QStringLiteral("ftp://example.com/") << false << false;
    // Text that QUrl cannot parse fails both parsers.
    QTest::newRow("does not parse") << QStringLiteral("https://[::1") << false << false;
    QTest::newRow("space in host") << QStringLiteral("wss://exa mple/") << false << false;
    QTest::newRow("empty") << QString() << false << false;
}

void TestServiceSettings::endpoints()
{
    QFETCH(QString, text);
    QFETCH(bool, recognition);
    QFETCH(bool, translation);
    const QUrl r = ServiceSettings::parseRecognitionUrl(text);
    const QUrl t = ServiceSettings::parseTranslationUrl(text);
    QCOMPARE(r.isValid(), recognition);
    QCOMPARE(t.isValid(), translation);
    // When a parser accepts the text, it must return exactly QUrl(text), with nothing changed.
    if (recognition)
        QCOMPARE(r, QUrl(text));
    if (translation)
        QCOMPARE(t, QUrl(text));
}

void TestServiceSettings::caPathKeptAsWritten()
{
    // The page shows the path as the user wrote it, also when the file has gone.
    ConfigManager present(
        writeConfigIni(m_Dir->path(), {{QStringLiteral("caCertificates"), QStringLiteral("my-ca.pem")}}));
    // No my-ca.pem exists in this fresh directory, yet the path is kept exactly as written.
    QCOMPARE(present.serviceSettings().caCertificatesPath, QStringLiteral("my-ca.pem"));
    // The file is missing, so no extra certificates are loaded.
    QVERIFY(present.serviceSettings().extraCaCertificates.isEmpty());
    // A config without the key gives an empty path.
    ConfigManager none(writeConfigIni(m_Dir->path(), {}));
    QCOMPARE(none.serviceSettings().caCertificatesPath, QString());
}

void TestServiceSettings::builtInAccountInUse()
{
    // The built-in values count as the built-in account for both services.
    ServiceSettings s = ServiceSettings::defaults();
    QVERIFY(s.usesBuiltInRecognitionAccount());
    QVERIFY(s.usesBuiltInTranslationAccount());
    // An endpoint of one's own with the built-in account is still the built-in account.
    s.recognitionUrl = QUrl(QStringLiteral("wss://127.0.0.1/asr"));
    // Only the account values decide this, so changing just the URL keeps the built-in account.
    QVERIFY(s.usesBuiltInRecognitionAccount());
    s.recognitionAppId = 42;
    // A different app id is enough to make the recognition account one's own.
    QVERIFY(!s.usesBuiltInRecognitionAccount());
    // A recognition change does not affect the translation account.
    QVERIFY(s.usesBuiltInTranslationAccount());
    s.translationSecretKey = QStringLiteral("mine");
    // A different secret key alone makes the translation account one's own.
    QVERIFY(!s.usesBuiltInTranslationAccount());

    ServiceSettings key = ServiceSettings::defaults();
    key.recognitionAppKey = QStringLiteral("mine");
    // A different app key alone is also enough, even with the built-in app id.
    QVERIFY(!key.usesBuiltInRecognitionAccount());
    key.translationAppId = QStringLiteral("1");
    // A different translation app id alone is also enough.
    QVERIFY(!key.usesBuiltInTranslationAccount());
}

TALVIK_TEST_MAIN(TestServiceSettings)
#include "TestServiceSettings.moc"
