/*
 * Tests ConfigManager against real INI files in a new temporary folder for each test. The checks
 * cover defaults, how malformed or hostile file contents are read, which keys each setter writes
 * and which signals it emits, whether values survive a restart, and whether service settings are
 * saved from the event loop in call order. init runs before every test function and gives m_Path a
 * config.ini that does not exist yet. Each test therefore starts from an empty store unless it
 * writes the file itself. iniValues and readFile look at the bytes on disk directly, bypassing the
 * store, so the checks see what a later start would read.
 */
#include "ConfigManager.h"
#include "TestFiles.h"
#include "TestMain.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// The [General] lines of an INI file, as a key -> raw value map.
QMap<QString, QString> iniValues(const QString &path)
{
    QMap<QString, QString> values;
    // Splitting on '\n' alone leaves a trailing '\r' on each value of a file with CRLF line
    // endings.
    const QList<QByteArray> lines = readFile(path).split('\n');
    for (const QByteArray &line : lines) {
        // eq > 0 skips lines with no '=' and lines that begin with one, so group headers and blank
        // lines are ignored. Groups are not tracked: a key=value line from any group lands in the
        // same map, and a later duplicate key replaces an earlier one. For example, "textSize=28"
        // becomes textSize -> "28", raw, with no trimming or unescaping.
        const int eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return values;
}

} // namespace

// Qt Test runs each private slot as a test function. A slot named X_data supplies rows for X,
// which then runs once per row and reads the row with QFETCH.
class TestConfigManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void defaultsWhenNoFile();
    void loadsBadFiles_data();
    void loadsBadFiles();
    void unreadableFileGivesDefaults();
    void foreignVariantValuesAreDropped_data();
    void foreignVariantValuesAreDropped();
    void utf8TextSurvivesSaves_data();
    void utf8TextSurvivesSaves();
    void settersWriteThrough_data();
    void settersWriteThrough();
    void unchangedValueStillWritesAndEmits();
    void languagePairEmitsOnceAfterBothKeys();
    void colourLosesAlphaAcrossRestart();
    void audioDeviceSignalOnly();
    void valuesSurviveRestart();
    void lastChangeBeforeQuitReachesDisk();
    void audioFormat();
    void serviceSettingsSavedToConfigFile();
    void serviceSavesRunInTurn();

private:
    // Path of config.ini inside m_Dir. init sets it before every test, but nothing creates the
    // file there.
    QString m_Path;
    // Owns the temporary folder. Resetting it in init destroys the previous QTemporaryDir, which
    // removes that folder and every file a test left in it.
    QScopedPointer<QTemporaryDir> m_Dir;
};

void TestConfigManager::init()
{
    m_Dir.reset(new QTemporaryDir);
    // Only the name is chosen here; defaultsWhenNoFile relies on the file being absent.
    m_Path = m_Dir->filePath(QStringLiteral("config.ini"));
}

void TestConfigManager::defaultsWhenNoFile()
{
    ConfigManager store(m_Path);
    // These are the built-in defaults: "auto", "en", white, 28, true, 70, false. The loadsBadFiles
    // rows expect the same values wherever a key is missing or rejected.
    QCOMPARE(store.translationFrom(), QStringLiteral("auto"));
    QCOMPARE(store.translationTo(), QStringLiteral("en"));
    QCOMPARE(store.textColor().name(), QStringLiteral("#ffffff"));
    QVERIFY(store.textColor().isValid());
    QCOMPARE(store.textSize(), 28);
    QCOMPARE(store.hideBackground(), true);
    QCOMPARE(store.backgroundAlpha(), 70);
    QCOMPARE(store.isFromCourse(), false);
    // Reading never creates the file.
    QVERIFY(!QFile::exists(m_Path));
}

void TestConfigManager::loadsBadFiles_data()
{
    // Each row gives raw file bytes and what the store must then report. A key that cannot be read
    // falls back to its default on its own, without spoiling the rest of the file.
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("colour"); // name()
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("hide");
    QTest::addColumn<int>("alpha");

    QTest::newRow("empty file") << QByteArray() << "auto"
                                << "#ffffff" << 28 << true << 70;
    // Translation_To is written in this row, but loadsBadFiles never checks it.
    QTest::newRow("valid values") << QByteArray("[General]\nTranslation_From=en\nTranslation_To=zh\n"
                                                "textColor=#599cff\ntextSize=36\nhideBackground=false\n"
                                                "backgroundAlpha=45\n")
                                  << "en"
                                  << "#599cff" << 36 << false << 45;
    // A non-numeric size, a non-boolean flag, an empty alpha and a serialized value of another
    // type each fall back independently.
    QTest::newRow("wrong types") << QByteArray(
                                        "[General]\ntextSize=abc\nhideBackground=maybe\nbackgroundAlpha=\n"
                                        "Translation_From=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5QSize)\n")
                                 << "auto"
                                 << "#ffffff" << 28 << true << 70;
    // Numbers beyond the int range in either direction are rejected, not wrapped or saturated to a
    // bound.
    QTest::newRow("huge numbers") << QByteArray("[General]\ntextSize=99999999999999999999\n"
                                                "backgroundAlpha=-99999999999999999\n")
                                  << "auto"
                                  << "#ffffff" << 28 << true << 70;
    // The store does not clamp: the settings page shows the nearest bound itself.
    QTest::newRow("out of range kept") << QByteArray("[General]\nbackgroundAlpha=250\ntextSize=5\n") << "auto"
                                       << "#ffffff" << 5 << true << 250;
    // A colour that cannot be read keeps the default white: black captions on the dark caption
    // background could not be read.
    QTest::newRow("colour that does not parse") << QByteArray("[General]\ntextColor=banana\n") << "auto"
                                                << "#ffffff" << 28 << true << 70;
    QTest::newRow("empty colour") << QByteArray("[General]\ntextColor=\n") << "auto"
                                  << "#ffffff" << 28 << true << 70;
    // Spaces around the value do not stop the colour being read.
    QTest::newRow("colour with spaces around it") << QByteArray("[General]\ntextColor= #59ffdc \n") << "auto"
                                                  << "#59ffdc" << 28 << true << 70;
    // An unquoted comma makes QSettings read the value as a string list, where the store expects
    // one string, so it falls back to "auto".
    QTest::newRow("list where a string belongs") << QByteArray("[General]\nTranslation_From=a, b\n") << "auto"
                                                 << "#ffffff" << 28 << true << 70;
    // Half a surrogate pair is not text: it cannot be written back as UTF-8, so the language
    // would change at the first save.
    QTest::newRow("half a surrogate pair") << QByteArray("[General]\nTranslation_From=en\\xd800\n") << "auto"
                                           << "#ffffff" << 28 << true << 70;
    // 64 KiB of deterministic bytes, so a failure repeats from run to run. Byte 0 is 13, and byte
    // 1 is (7919 + 13) % 256 = 252.
    QByteArray junk(64 * 1024, '\0');
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 7919 + 13) % 256);
    QTest::newRow("binary junk") << junk << "auto"
                                 << "#ffffff" << 28 << true << 70;
}

void TestConfigManager::loadsBadFiles()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, from);
    QFETCH(QString, colour);
    QFETCH(int, size);
    QFETCH(bool, hide);
    QFETCH(int, alpha);

    writeFile(m_Path, contents);
    ConfigManager store(m_Path);
    QCOMPARE(store.translationFrom(), from);
    // Validity is checked apart from the name, since name() still returns a string for an invalid
    // QColor.
    QVERIFY(store.textColor().isValid());
    QCOMPARE(store.textColor().name(), colour);
    QCOMPARE(store.textSize(), size);
    QCOMPARE(store.hideBackground(), hide);
    QCOMPARE(store.backgroundAlpha(), alpha);
}

void TestConfigManager::unreadableFileGivesDefaults()
{
    // A folder where the file should be: nothing can be read (root reads any plain file).
    QVERIFY(QDir().mkpath(m_Path));
    // The path is a folder, so reading fails quietly and every getter gives its default.
    ConfigManager store(m_Path);
    QCOMPARE(store.textSize(), 28);
    QCOMPARE(store.translationTo(), QStringLiteral("en"));
    // The setter keeps the new value in memory even though nothing can be written at that path, so
    // the later read still returns 30.
    store.setTextSize(30); // must not crash either
    store.sync();
    QCOMPARE(store.textSize(), 30);
}

void TestConfigManager::foreignVariantValuesAreDropped_data()
{
    // QSettings decodes these values with QDataStream; the payload asks for a list of 2^31 - 1
    // entries, which aborts the program (or an AddressSanitizer build) if it is ever read.
    const QByteArray bomb = "Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)";
    QTest::addColumn<QByteArray>("value");
    // Every row is placed as the Translation_From value in a file that also holds other keys.
    QTest::addColumn<QString>("from"); // what the store reads; "auto" when the line was dropped

    QTest::newRow("plain") << "@" + bomb << "auto";
    QTest::newRow("quoted") << "\"@" + bomb + "\""
                            << "auto";
    QTest::newRow("quotes inside") << QByteArray("\"@Var\"  iant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)")
                                   << "auto";
    QTest::newRow("in a list") << "en, @" + bomb << "auto";
    // These rows spell the leading '@' with escape sequences; each spelling must be caught as
    // surely as a literal one.
    QTest::newRow("@ as hex escape") << "\\x40" + bomb << "auto";
    QTest::newRow("@ as long hex escape") << "\\x10040" + bomb << "auto";
    QTest::newRow("@ as octal escape") << "\\100" + bomb << "auto";
    // A byte-order mark before the '@' must not hide it.
    QTest::newRow("after a byte-order mark") << "\xEF\xBB\xBF@" + bomb << "auto";
    // A backslash-newline joins the next line onto the value, so the '@' still starts it.
    QTest::newRow("after a continued line") << "\\\n@" + bomb << "auto";
    // Serialized types other than Variant are dropped as well.
    QTest::newRow("date-time") << QByteArray("@DateTime(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)") << "auto";
    // Text that only looks like it, as the store itself writes it, is kept.
    QTest::newRow("escaped @") << QByteArray("@@Variant(x)") << "@Variant(x)";
    QTest::newRow("quoted list text") << QByteArray("\"en, @Variant(x)\"") << "en, @Variant(x)";
    QTest::newRow("not at the start") << QByteArray("en @Variant(x)") << "en @Variant(x)";
    // Everything after ';' is an INI comment, so the variant text is never read and the value is
    // just "en".
    QTest::newRow("in a comment") << QByteArray("en ; @Variant(x)") << "en";
}

void TestConfigManager::foreignVariantValuesAreDropped()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, from);
    // backgroundAlpha and a [service] group follow the bad line, so the checks show that dropping
    // it does not take its neighbours along.
    writeFile(m_Path, "[General]\nTranslation_From=" + value +
                          "\nbackgroundAlpha=45\n[service]\n"
                          "recognitionAppId=12345678\n");
    ConfigManager store(m_Path);
    QCOMPARE(store.translationFrom(), from);
    QCOMPARE(store.backgroundAlpha(), 45);
    QCOMPARE(store.serviceSettings().recognitionAppId, 12345678);
    // The file is read after construction alone. A dropped value's key is already gone from disk,
    // while a kept one is still there.
    const QByteArray file = readFile(m_Path);
    QCOMPARE(file.contains("Translation_From"), from != QLatin1String("auto"));
    QVERIFY(file.contains("backgroundAlpha=45"));

    // What the store writes back reads the same at the next start.
    store.setTranslationLanguage(from, QStringLiteral("zh"));
    // The second start must read back exactly what this save wrote. For example, "@Variant(x)" is
    // written with its '@' escaped and read again as plain text.
    store.sync();
    QCOMPARE(ConfigManager(m_Path).translationFrom(), from);
}

void TestConfigManager::utf8TextSurvivesSaves_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::newRow("with byte-order mark") << QByteArray("\xEF\xBB\xBF");
    QTest::newRow("without") << QByteArray();
}

void TestConfigManager::utf8TextSurvivesSaves()
{
    QFETCH(QByteArray, prefix);
    // Chinese, accented Latin and a character outside the Basic Multilingual Plane (two UTF-16 units).
    const QString key = QStringLiteral("密钥Schlüssel\U0001F3A4");
    // The key lives in [service] and is read through serviceSettings(), not through the [General]
    // getters.
    writeFile(m_Path, prefix + "[General]\ntextSize=24\n[service]\nrecognitionAppKey=" + key.toUtf8() + "\n");
    // Three starts in a row, each reading the file the previous one saved, so any drift in the
    // encoding would build up.
    for (int start = 0; start < 3; ++start) {
        // Every start reads a copy under a new name: QSettings answers a name it has read before
        // from its own cache, not from the file.
        const QString copy = m_Path + QString::number(start);
        QVERIFY(QFile::copy(m_Path, copy));
        ConfigManager store(copy);
        QCOMPARE(store.serviceSettings().recognitionAppKey, key);
        // The sizes are 30, 31 and 32 for starts 0, 1 and 2.
        store.setTextSize(30 + start); // every start saves the file
        store.sync();
        // The saved copy replaces the original, so the next start reads what this one wrote.
        QFile::remove(m_Path);
        QVERIFY(QFile::rename(copy, m_Path));
    }
    // 32 is the size set at start 2, so the last save reached the file.
    QCOMPARE(ConfigManager(m_Path).textSize(), 32);
}

void TestConfigManager::settersWriteThrough_data()
{
    // Selects a case in the switch below: 0 colour, 1 size, 2 hide background, 3 alpha.
    QTest::addColumn<int>("setter");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::newRow("textColor") << 0 << "textColor"
                               << "#e18aff";
    QTest::newRow("textSize") << 1 << "textSize"
                              << "32";
    QTest::newRow("hideBackground") << 2 << "hideBackground"
                                    << "false";
    QTest::newRow("backgroundAlpha") << 3 << "backgroundAlpha"
                                     << "45";
}

void TestConfigManager::settersWriteThrough()
{
    QFETCH(int, setter);
    QFETCH(QString, key);
    QFETCH(QString, stored);

    ConfigManager store(m_Path);
    QSignalSpy update(&store, &ConfigManager::sig_ConfigUpdate);
    QSignalSpy device(&store, &ConfigManager::sig_AudioDeviceChanged);
    switch (setter) {
    case 0:
        store.setTextColor(QColor(QStringLiteral("#e18aff")));
        break;
    case 1:
        store.setTextSize(32);
        break;
    case 2:
        store.setHideBackground(false);
        break;
    case 3:
        store.setBackgroundAlpha(45);
        break;
    }
    // Each display setter emits sig_ConfigUpdate once and never the audio-device signal.
    QCOMPARE(update.count(), 1);
    QCOMPARE(device.count(), 0);
    store.sync();
    const auto values = iniValues(m_Path);
    QCOMPARE(values.value(key), stored);
    // The file did not exist before, and iniValues counts keys from every group. One entry
    // therefore means the sync wrote only the key that was set.
    QCOMPARE(values.size(), 1); // only that key was written
}

void TestConfigManager::unchangedValueStillWritesAndEmits()
{
    ConfigManager store(m_Path);
    QSignalSpy update(&store, &ConfigManager::sig_ConfigUpdate);
    // 28 is already the default, and the same value is set twice.
    store.setTextSize(28);
    store.setTextSize(28);
    // The setter does not compare with the stored value: both calls emit, and the default is still
    // written to the file.
    QCOMPARE(update.count(), 2);
    store.sync();
    QCOMPARE(iniValues(m_Path).value(QStringLiteral("textSize")), QStringLiteral("28"));
}

void TestConfigManager::languagePairEmitsOnceAfterBothKeys()
{
    ConfigManager store(m_Path);
    QMap<QString, QString> seenAtSignal;
    int emissions = 0;
    // The handler syncs and reads the file while the signal is being delivered, so it records the
    // disk state at that moment. Finding both keys there shows the single emission comes after
    // both have been set.
    connect(&store, &ConfigManager::sig_ConfigUpdate, this, [&] {
        ++emissions;
        store.sync();
        seenAtSignal = iniValues(m_Path);
    });
    store.setTranslationLanguage(QStringLiteral("en"), QStringLiteral("zh"));
    QCOMPARE(emissions, 1);
    QCOMPARE(seenAtSignal.value(QStringLiteral("Translation_From")), QStringLiteral("en"));
    QCOMPARE(seenAtSignal.value(QStringLiteral("Translation_To")), QStringLiteral("zh"));
    QCOMPARE(store.translationFrom(), QStringLiteral("en"));
    QCOMPARE(store.translationTo(), QStringLiteral("zh"));
}

void TestConfigManager::colourLosesAlphaAcrossRestart()
{
    {
        ConfigManager store(m_Path);
        // Alpha 40 of 255, to show what happens to transparency.
        store.setTextColor(QColor(0x59, 0x9c, 0xff, 40));
        store.sync();
    }
    // The file keeps only #rrggbb, so the alpha is lost on write.
    QCOMPARE(iniValues(m_Path).value(QStringLiteral("textColor")), QStringLiteral("#599cff"));
    ConfigManager restarted(m_Path);
    QCOMPARE(restarted.textColor(), QColor(0x59, 0x9c, 0xff));
    // Read back fully opaque, whatever alpha was set.
    QCOMPARE(restarted.textColor().alpha(), 255);
}

void TestConfigManager::audioDeviceSignalOnly()
{
    ConfigManager store(m_Path);
    QSignalSpy update(&store, &ConfigManager::sig_ConfigUpdate);
    QSignalSpy device(&store, &ConfigManager::sig_AudioDeviceChanged);
    // A default-constructed QAudioDeviceInfo is a null device. The useDevName key is still written
    // for it.
    store.setAudioInputDevice(QAudioDeviceInfo());
    // Changing the device emits only sig_AudioDeviceChanged, never sig_ConfigUpdate.
    QCOMPARE(update.count(), 0);
    QCOMPARE(device.count(), 1);
    store.sync();
    QVERIFY(iniValues(m_Path).contains(QStringLiteral("useDevName")));
}

void TestConfigManager::valuesSurviveRestart()
{
    // A [service] group written beforehand must survive the store's own writes.
    writeFile(m_Path, "[service]\nrecognitionAppId=12345678\n");
    {
        // No explicit sync is made before this store is destroyed at the end of the block.
        ConfigManager store(m_Path);
        store.setTranslationLanguage(QStringLiteral("zh"), QStringLiteral("spa"));
        store.setTextColor(QColor(QStringLiteral("#59ffdc")));
        store.setTextSize(20);
        store.setHideBackground(false);
        store.setBackgroundAlpha(100);
    }
    // A new store on the same path must read every value set above.
    ConfigManager store(m_Path);
    QCOMPARE(store.translationFrom(), QStringLiteral("zh"));
    QCOMPARE(store.translationTo(), QStringLiteral("spa"));
    QCOMPARE(store.textColor().name(), QStringLiteral("#59ffdc"));
    QCOMPARE(store.textSize(), 20);
    QCOMPARE(store.hideBackground(), false);
    QCOMPARE(store.backgroundAlpha(), 100);
    // The user's own [service] group is kept as it was.
    QVERIFY(readFile(m_Path).contains("[service]\nrecognitionAppId=12345678"));
}

void TestConfigManager::lastChangeBeforeQuitReachesDisk()
{
    // A separate process changes a setting in the same event-loop pass that ends the program.
    QProcess writer;
    // TALVIK_CONFIG_WRITER is a path given as a build-time macro. The helper program gets the file
    // path and the size to set.
    writer.start(QStringLiteral(TALVIK_CONFIG_WRITER), {m_Path, QStringLiteral("33")});
    // Allows up to 30 s for the helper to exit. A crash shows as an abnormal exit status, and a
    // failure as a non-zero exit code.
    QVERIFY(writer.waitForFinished(30000));
    QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(writer.exitCode(), 0);
    // 33 on disk means the change made in the helper's last event-loop pass was saved before it
    // exited.
    QCOMPARE(iniValues(m_Path).value(QStringLiteral("textSize")), QStringLiteral("33"));
}

void TestConfigManager::audioFormat()
{
    // Static, so it needs no store: 16 kHz mono 16-bit signed little-endian PCM, which is 16000 *
    // 2 = 32000 bytes per second.
    const QAudioFormat format = ConfigManager::audioFormat();
    QCOMPARE(format.sampleRate(), 16000);
    QCOMPARE(format.channelCount(), 1);
    QCOMPARE(format.sampleSize(), 16);
    QCOMPARE(format.codec(), QStringLiteral("audio/pcm"));
    QCOMPARE(format.byteOrder(), QAudioFormat::LittleEndian);
    QCOMPARE(format.sampleType(), QAudioFormat::SignedInt);
}

void TestConfigManager::serviceSettingsSavedToConfigFile()
{
    writeFile(m_Path, "[General]\ntextSize=33\n\n[service]\nrecognitionAppKey=old\n");
    // Group and other read bits are set first, so that the later permission check can see the
    // store narrow them to owner-only.
    QVERIFY(QFile::setPermissions(m_Path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadUser | QFileDevice::WriteUser |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther));
    ConfigManager store(m_Path);
    QCOMPARE(store.secretSource(), ConfigManager::SecretSource::ConfigFile);
    ServiceSettings settings = ServiceSettings::defaults();
    settings.recognitionAppId = 4242;
    settings.recognitionAppKey = QStringLiteral("new key");
    // A ';' in a value would start an INI comment if it were written unquoted. The restart check
    // shows it is read back whole.
    settings.translationSecretKey = QStringLiteral("new;secret");
    QStringList order;
    connect(&store, &ConfigManager::sig_ServiceSettingsChanged, this,
            [&order] { order << QStringLiteral("changed"); });
    QSignalSpy saved(&store, &ConfigManager::sig_ServiceSettingsSaved);
    connect(&store, &ConfigManager::sig_ServiceSettingsSaved, this,
            [&order] { order << QStringLiteral("saved"); });
    // Returns before any work is done. Both signals arrive only from the event loop, "changed"
    // before "saved".
    store.saveServiceSettings(settings, ConfigManager::SecretPlace::ConfigFile);
    // Nothing happens before the caller is back in the event loop.
    QVERIFY(order.isEmpty());
    // Waits up to 5 s for the save to finish. Its first argument is the SaveResult.
    QVERIFY(saved.wait(5000));
    QCOMPARE(saved.first().at(0).value<ConfigManager::SaveResult>(), ConfigManager::SaveResult::Saved);
    QCOMPARE(order, (QStringList{QStringLiteral("changed"), QStringLiteral("saved")}));
    QCOMPARE(store.serviceSettings().recognitionAppId, qint64(4242));
    QCOMPARE(store.serviceSettings().recognitionAppKey, QStringLiteral("new key"));

    // Owner-only, the other settings kept, read back at the next start.
    QCOMPARE(QFile::permissions(m_Path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ReadUser | QFileDevice::WriteUser);
    // The [General] value written beforehand is still there after the service save.
    QCOMPARE(iniValues(m_Path).value(QStringLiteral("textSize")), QStringLiteral("33"));
    ConfigManager restarted(m_Path);
    QCOMPARE(restarted.serviceSettings().recognitionAppId, qint64(4242));
    QCOMPARE(restarted.serviceSettings().recognitionAppKey, QStringLiteral("new key"));
    QCOMPARE(restarted.serviceSettings().translationSecretKey, QStringLiteral("new;secret"));
}

void TestConfigManager::serviceSavesRunInTurn()
{
    ConfigManager store(m_Path);
    ServiceSettings first = ServiceSettings::defaults();
    first.translationAppId = QStringLiteral("1");
    ServiceSettings bad = ServiceSettings::defaults();
    bad.translationAppId = QStringLiteral("x");
    ServiceSettings last = ServiceSettings::defaults();
    last.translationAppId = QStringLiteral("3");
    QSignalSpy saved(&store, &ConfigManager::sig_ServiceSettingsSaved);
    // Three saves are queued without returning to the event loop. Each one gets its own
    // sig_ServiceSettingsSaved, in call order.
    store.saveServiceSettings(first, ConfigManager::SecretPlace::ConfigFile);
    store.saveServiceSettings(bad, ConfigManager::SecretPlace::ConfigFile);
    store.saveServiceSettings(last, ConfigManager::SecretPlace::ConfigFile);
    // QTRY_COMPARE keeps the event loop running until all three results have arrived.
    QTRY_COMPARE(saved.size(), 3);
    QCOMPARE(saved.at(0).at(0).value<ConfigManager::SaveResult>(), ConfigManager::SaveResult::Saved);
    // "x" is rejected as a translation app id. The result is InvalidValues with a non-empty
    // message as the second argument, and the save after it still runs.
    QCOMPARE(saved.at(1).at(0).value<ConfigManager::SaveResult>(), ConfigManager::SaveResult::InvalidValues);
    QVERIFY(!saved.at(1).at(1).toString().isEmpty());
    QCOMPARE(saved.at(2).at(0).value<ConfigManager::SaveResult>(), ConfigManager::SaveResult::Saved);
    // The last valid save wins both in memory and on disk.
    QCOMPARE(store.serviceSettings().translationAppId, QStringLiteral("3"));
    QCOMPARE(ConfigManager(m_Path).serviceSettings().translationAppId, QStringLiteral("3"));
}

TALVIK_TEST_MAIN(TestConfigManager)
#include "TestConfigManager.moc"
