// The .deb as a user gets it: built with cpack from this build, installed with apt-get, the installed
// program started from /usr/bin against the service stand-ins on an X display of its own, and the
// package removed again. Needs root (it skips otherwise) and leaves the machine as it found it: a
// talvik-captions package it did not install itself is never touched, the test fails instead.
//
// A marker file, written before the package goes in and removed once it is out again, tells this
// test's own installation (also one left behind by a run that was killed) from anybody else's.
#include "ProgramRig.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <memory>
#include <unistd.h>

namespace {

// The dpkg name behind every query and the apt-get remove; the built .deb must also be named with
// it followed by "_".
const QString kPackage = QStringLiteral("talvik-captions");
const QString kInstalledProgram = QStringLiteral("/usr/bin/talvik-captions");
// Its directory is created in install() and removed again, if empty, in removePackage(). Finding
// it at install time is what lets an installation left by a killed run be taken over instead of
// refused.
const QString kMarker = QStringLiteral("/var/lib/talvik-captions-test/installed-by-test");
const QString kDesktopFile = QStringLiteral("/usr/share/applications/" TALVIK_APP_ID ".desktop");
const QString kMetainfoFile = QStringLiteral("/usr/share/metainfo/" TALVIK_APP_ID ".metainfo.xml");
const QString kMic = QStringLiteral("package_mic");

struct Result
{
    int exitCode = -1; // -1: did not start, did not end in time, or crashed
    QString output;    // standard output and error
};

// Sets DEBIAN_FRONTEND=noninteractive so apt-get and dpkg never stop to ask, and merges standard
// error into the output. The five-minute default is meant for cpack and apt-get.
Result run(const QString &program, const QStringList &arguments, int timeoutMs = 300000,
           const QString &workingDirectory = QString())
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    Result result;
    // If the start fails within 30 s, waitForFinished is never called: finished is false and the
    // kill branch runs.
    const bool finished = process.waitForStarted(30000) && process.waitForFinished(timeoutMs);
    // Read before any kill, so whatever a hung process printed still ends up in the failure
    // message.
    result.output = QString::fromLocal8Bit(process.readAll());
    if (!finished) {
        // Killed and waited for, so no child outlives the test.
        process.kill();
        process.waitForFinished(10000);
        result.output += program + QStringLiteral(" did not end: ") + process.errorString();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        result.exitCode = process.exitCode();
    }
    return result;
}

QString describe(const QString &command, const Result &result)
{
    // For example "apt-get remove talvik-captions (exit 100):" followed by the merged output.
    return QStringLiteral("%1 (exit %2):\n%3").arg(command).arg(result.exitCode).arg(result.output);
}

// dpkg's state of the package: "installed", "unpacked", ...; empty when dpkg does not know it.
QString packageState()
{
    // The format prints only the status word. dpkg-query exits non-zero for a package it has never
    // known, and that becomes the empty string.
    const Result result = run(QStringLiteral("dpkg-query"),
                              {QStringLiteral("-W"), QStringLiteral("-f=${db:Status-Status}"), kPackage});
    return result.exitCode == 0 ? result.output.trimmed() : QString();
}

bool packagePresent()
{
    // Absent when unknown, "not-installed" or "config-files" (removed with its configuration
    // left). Every other state counts as present, half-done ones like "unpacked" included, so a
    // broken install from a killed run is still removed.
    const QString state = packageState();
    return !state.isEmpty() && state != QLatin1String("not-installed") &&
           state != QLatin1String("config-files");
}

QStringList iconSizes()
{
    // A comma-separated list from the build, e.g. "48,256" gives {"48", "256"}. Each entry must be
    // a plain number, since installedFilesAreValid() uses toInt().
    return QString::fromLatin1(TALVIK_ICON_SIZES).split(QLatin1Char(','));
}

QString iconPath(const QString &size)
{
    // The size fills both %1 slots: "48" gives
    // /usr/share/icons/hicolor/48x48/apps/talvik-captions.png.
    return QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/talvik-captions.png").arg(size);
}

// The value of a key of the [Desktop Entry] group.
QString desktopEntryValue(const QString &path, const QString &key)
{
    // A missing or unreadable file gives an empty value, which every caller's comparison then
    // rejects.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    const QString prefix = key + QLatin1Char('=');
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        // Stops at the first other group header, so keys of a later group such as [Desktop Action
        // ...] are never returned. Lines before any header are searched too.
        if (line.startsWith(QLatin1Char('[')) && line != QLatin1String("[Desktop Entry]"))
            break;
        // The prefix includes "=", so "Exec" does not match "TryExec=..." or a localised
        // "Exec[de]=...". The first match wins.
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return QString();
}

} // namespace

class TestInstalledPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void packageDependencies_data();
    void packageDependencies();
    void packageFiles();
    void install();
    void installedFilesAreValid();
    void installedProgramShowsCaptions();
    void remove();
    void cleanupTestCase();

private:
    // Removes the package this test installed; false (and why) when it is still there.
    bool removePackage(QString *why);

    // Holds the built .deb for the whole run and is deleted when the test object goes.
    QTemporaryDir m_PackageDir;
    QString m_Deb;
    bool m_Ours = false;      // the marker is written: the package is this test's to remove
    bool m_Installed = false; // this test installed it and it has not been removed yet
};

void TestInstalledPackage::initTestCase()
{
    // A skip in initTestCase skips every test function.
    if (geteuid() != 0)
        QSKIP("not root: installing the package needs root; run this test as root to check the .deb");

    // apt-get reads a local .deb as its unprivileged _apt user when it can.
    QVERIFY(m_PackageDir.isValid());
    // QTemporaryDir creates the directory for its owner only. Read and execute for group and
    // others let the unprivileged reader get into it and open the .deb.
    QFile::setPermissions(m_PackageDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                   QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                   QFile::ExeOther);
    const QString cpack = QStringLiteral(TALVIK_CPACK);
    // Run in the build directory with its CPack config; -B puts the package into the temporary
    // directory.
    const Result built =
        run(cpack,
            {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), m_PackageDir.path(),
             QStringLiteral("--config"), QStringLiteral(TALVIK_BUILD_DIR "/CPackConfig.cmake")},
            300000, QStringLiteral(TALVIK_BUILD_DIR));
    QVERIFY2(built.exitCode == 0, qPrintable(describe(cpack, built)));
    const QStringList debs = QDir(m_PackageDir.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
    // Exactly one .deb. None or several fail with cpack's output as the message.
    QVERIFY2(debs.size() == 1, qPrintable(describe(cpack, built)));
    // Debian files are named name_version_arch.deb. Checking for the "_" also rejects a package
    // whose name merely begins with kPackage.
    QVERIFY2(debs.first().startsWith(kPackage + QLatin1Char('_')), qPrintable(debs.first()));
    m_Deb = QDir(m_PackageDir.path()).filePath(debs.first());
}

void TestInstalledPackage::packageDependencies_data()
{
    // Each row names one package that must appear among the Depends alternatives.
    QTest::addColumn<QString>("dependency");
    // Found by dpkg-shlibdeps in the program's libraries.
    QTest::newRow("Qt Core") << QStringLiteral("libqt5core5a");
    QTest::newRow("Qt Widgets") << QStringLiteral("libqt5widgets5");
    QTest::newRow("Qt WebSockets") << QStringLiteral("libqt5websockets5");
    QTest::newRow("Qt Multimedia") << QStringLiteral("libqt5multimedia5");
    QTest::newRow("Qt SQL") << QStringLiteral("libqt5sql5");
    QTest::newRow("keychain") << QStringLiteral("libqt5keychain1");
    QTest::newRow("C++ runtime") << QStringLiteral("libstdc++6");
    // Plug-ins loaded at run time, named by hand.
    QTest::newRow("SQLite driver") << QStringLiteral("libqt5sql5-sqlite");
    QTest::newRow("PulseAudio backend") << QStringLiteral("libqt5multimedia5-plugins");
}

void TestInstalledPackage::packageDependencies()
{
    QFETCH(QString, dependency);
    // dpkg-deb -I prints the control fields indented by one space, hence "^ Depends:".
    const Result info = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-I"), m_Deb});
    QVERIFY2(info.exitCode == 0, qPrintable(describe(QStringLiteral("dpkg-deb -I"), info)));
    const QRegularExpressionMatch depends =
        QRegularExpression(QStringLiteral("^ Depends: (.*)$"), QRegularExpression::MultilineOption)
            .match(info.output);
    QVERIFY2(depends.hasMatch(), qPrintable(info.output));
    // Split on commas and "|" alternatives. QStringList::indexOf needs the whole item to match, so
    // "libqt5sql5 (>= 5.15)" matches "libqt5sql5" while "libqt5sql5-sqlite" does not.
    QVERIFY2(depends.captured(1)
                     .split(QRegularExpression(QStringLiteral("\\s*[,|]\\s*")))
                     .indexOf(QRegularExpression(QRegularExpression::escape(dependency) +
                                                 QStringLiteral("( .*)?"))) >= 0,
             qPrintable(depends.captured(0)));
}

void TestInstalledPackage::packageFiles()
{
    // Lists the archive tar-style, one entry per line.
    const Result contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_Deb});
    QVERIFY2(contents.exitCode == 0, qPrintable(describe(QStringLiteral("dpkg-deb -c"), contents)));
    // "-rwxr-xr-x root/root 729384 2026-12-13 06:14 ./usr/bin/talvik-captions"
    QSet<QString> files;
    QString programMode;
    for (const QString &line : contents.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Directories and lines with too few fields are skipped. The sixth field is the path.
        if (fields.size() < 6 || fields.first().startsWith(QLatin1Char('d')))
            continue;
        // "./usr/bin/talvik-captions" becomes "/usr/bin/talvik-captions".
        const QString path = fields.at(5).mid(1); // without the leading "."
        files.insert(path);
        if (path == kInstalledProgram)
            programMode = fields.first();
    }
    // Compared as sets, so any extra file or any missing one fails.
    QSet<QString> expected{kInstalledProgram, kDesktopFile, kMetainfoFile};
    for (const QString &size : iconSizes())
        expected.insert(iconPath(size));
    // Exactly these: no test, benchmark or tool comes along.
    QCOMPARE(files, expected);
    // Stays empty, and fails, when the program is not in the archive.
    QCOMPARE(programMode, QStringLiteral("-rwxr-xr-x"));
}

void TestInstalledPackage::install()
{
    // Present without a marker means someone else installed it, and it fails here untouched. With
    // the marker, it is this test's leftover and install goes ahead.
    if (packagePresent() && !QFile::exists(kMarker))
        QFAIL(
            qPrintable(QStringLiteral("%1 is installed (%2) and this test did not install it (no %3): it is "
                                      "left alone. Remove it (apt-get remove %1) to run this test.")
                           .arg(kPackage, packageState(), kMarker)));

    QVERIFY(QDir().mkpath(QFileInfo(kMarker).path()));
    QFile marker(kMarker);
    // Written before apt-get runs, so even a run killed mid-install leaves proof the package is
    // its own.
    QVERIFY2(marker.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(marker.errorString()));
    marker.write(
        QStringLiteral("%1 installed by TestInstalledPackage from %2\n").arg(kPackage, m_Deb).toUtf8());
    marker.close();
    // Set now, so remove() and cleanupTestCase() clean up even when apt-get fails below.
    m_Ours = true;

    // Everything it depends on is on the machine already: no network.
    const Result installed =
        run(QStringLiteral("apt-get"),
            {QStringLiteral("install"), QStringLiteral("-y"), QStringLiteral("--no-install-recommends"),
             QStringLiteral("-o"), QStringLiteral("DPkg::Lock::Timeout=120"), m_Deb});
    // Taken from dpkg before the checks, which may return early. A package left half-installed
    // still counts as present.
    m_Installed = packagePresent();
    QVERIFY2(installed.exitCode == 0,
             qPrintable(describe(QStringLiteral("apt-get install ") + m_Deb, installed)));
    // Only "installed" passes; "unpacked" or "half-configured" fail here.
    QCOMPARE(packageState(), QStringLiteral("installed"));
    QVERIFY(QFileInfo(kInstalledProgram).isExecutable());
}

void TestInstalledPackage::installedFilesAreValid()
{
    if (!m_Installed)
        QSKIP("the package is not installed (see install())");

    const Result desktop = run(QStringLiteral("desktop-file-validate"), {kDesktopFile});
    // A zero exit alone is not enough: any printed hint or warning also fails.
    QVERIFY2(desktop.exitCode == 0 && desktop.output.trimmed().isEmpty(),
             qPrintable(describe(QStringLiteral("desktop-file-validate"), desktop)));
    // The bare name relies on PATH finding /usr/bin.
    QCOMPARE(desktopEntryValue(kDesktopFile, QStringLiteral("Exec")), QStringLiteral("talvik-captions"));
    const Result metainfo = run(QStringLiteral("appstreamcli"),
                                {QStringLiteral("validate"), QStringLiteral("--no-net"), kMetainfoFile});
    QVERIFY2(metainfo.exitCode == 0, qPrintable(describe(QStringLiteral("appstreamcli validate"), metainfo)));
    // The icon name is read from the desktop file, so the PNGs checked are the ones its Icon key
    // points at. An empty Icon gives paths ending in "/.png" that fail to load.
    const QString icon = desktopEntryValue(kDesktopFile, QStringLiteral("Icon"));
    for (const QString &size : iconSizes()) {
        const QString path = QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size, icon);
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        // "48" must be a 48x48 image.
        QCOMPARE(image.size(), QSize(size.toInt(), size.toInt()));
    }

    // In a terminal, without a display.
    const Result help = run(QStringLiteral("env"), {QStringLiteral("-u"), QStringLiteral("DISPLAY"),
                                                    QStringLiteral("QT_QPA_PLATFORM=xcb"), kInstalledProgram,
                                                    QStringLiteral("--help")});
    QVERIFY2(help.exitCode == 0, qPrintable(describe(QStringLiteral("talvik-captions --help"), help)));
    // Standard error is merged in, so usage printed on either channel counts.
    QVERIFY2(help.output.startsWith(QLatin1String("Usage: talvik-captions")), qPrintable(help.output));
}

void TestInstalledPackage::installedProgramShowsCaptions()
{
    if (!m_Installed)
        QSKIP("the package is not installed (see install())");

    qputenv("TALVIK_PROGRAM_PATH", kInstalledProgram.toLocal8Bit());
    // TALVIK_PROGRAM_PATH is set before the rig is made. The /proc check below confirms which
    // program it actually started.
    ProgramRig rig;
    // Sound goes first so the fifo exists for the microphone, and the microphone is running before
    // the services and the program start.
    QVERIFY2(rig.startSound({kMic}), qPrintable(rig.error()));
    VirtualMicrophone microphone(rig.sound().fifoPath(kMic));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    QVERIFY2(rig.startServices(), qPrintable(rig.error()));
    QVERIFY2(rig.writeConfig(rig.recognition.url(), {{QStringLiteral("useDevName"), kMic}}),
             qPrintable(rig.error()));
    QVERIFY2(rig.startProgram(), qPrintable(rig.error()));
    // The program from the package runs, not the one in the build tree.
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(rig.pid())).symLinkTarget(), kInstalledProgram);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.recognition.connections().isEmpty() &&
                                 rig.recognition.connections().first().startNs >= 0,
                             30000);

    // It hears the microphone: what is said reaches the service word for word.
    const QByteArray speech = VirtualMicrophone::speech(QStringLiteral("the installed program is listening"));
    // More than 3200 bytes, so a 640-byte window around the middle fits. Size 4000 gives bytes
    // 1680 to 2319.
    QVERIFY(speech.size() > 3200);
    const QByteArray spoken = speech.mid(speech.size() / 2 - 320, 640);
    // The window must not be all zero bytes, or silence could match it anywhere in the stream.
    QVERIFY(spoken.count('\0') < spoken.size());
    microphone.play(speech);
    // Those exact bytes must show up in what the service received, so the audio arrives unaltered.
    QTRY_VERIFY2_WITH_TIMEOUT(rig.recognition.audio().contains(spoken), qPrintable(rig.tail()), 30000);

    // What the service recognises comes as captions, and the sentence is translated.
    const int logFrom = rig.log().size();
    const QString partial = QStringLiteral("The installed program");
    const QString sentence = QStringLiteral("The installed program shows captions.");
    QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), partial));
    QVERIFY(rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), sentence));
    // waitFor gives a log position, or a negative value on timeout. The caption search starts at
    // that position, so the caption must be logged at or after the parsed result.
    const int received = rig.waitFor(QStringLiteral("parseResult:"), sentence, logFrom, 30000);
    QVERIFY2(received >= 0, qPrintable(rig.tail()));
    QVERIFY2(rig.waitFor(QStringLiteral("captionShown:"), QString(), received, 30000) >= 0,
             qPrintable(rig.tail()));
    const QString translation = TranslationStandIn::defaultTranslation(sentence, QStringLiteral("en"));
    // Searched from logFrom, not from the caption, so the translation may be logged in either
    // order relative to it.
    QVERIFY2(rig.waitFor(QStringLiteral("translationFinished:"), translation, logFrom, 30000) >= 0,
             qPrintable(rig.tail()));
    QVERIFY2(!rig.captionBar().isEmpty(), "no caption bar on the screen");

    // A desktop shell ties the windows to the menu entry by their class.
    const QString windowClass = desktopEntryValue(kDesktopFile, QStringLiteral("StartupWMClass"));
    QVERIFY(!windowClass.isEmpty());
    const QStringList windows = rig.visibleWindows();
    QVERIFY(!windows.isEmpty());
    for (const QString &window : windows) {
        const Result xprop =
            run(QStringLiteral("xprop"), {QStringLiteral("-display"), rig.displayName(),
                                          QStringLiteral("-id"), window, QStringLiteral("WM_CLASS")});
        // xprop prints WM_CLASS as instance then class, both quoted, so the last quoted string is
        // the class.
        QVERIFY2(xprop.exitCode == 0 &&
                     xprop.output.trimmed().endsWith(QLatin1Char('"') + windowClass + QLatin1Char('"')),
                 qPrintable(describe(QStringLiteral("xprop WM_CLASS"), xprop)));
    }

    QVERIFY2(rig.closeWithButton(), qPrintable(rig.error()));
}

void TestInstalledPackage::remove()
{
    // Without the marker written, nothing here belongs to this test.
    if (!m_Ours)
        QSKIP("nothing of this test's to remove");
    QString why;
    QVERIFY2(removePackage(&why), qPrintable(why));
    // Every file the package shipped must be gone, and the marker with it.
    QVERIFY(!QFile::exists(kInstalledProgram));
    QVERIFY(!QFile::exists(kDesktopFile));
    QVERIFY(!QFile::exists(kMetainfoFile));
    for (const QString &size : iconSizes())
        QVERIFY2(!QFile::exists(iconPath(size)), qPrintable(iconPath(size)));
    QVERIFY(!QFile::exists(kMarker));
}

void TestInstalledPackage::cleanupTestCase()
{
    // Also when a check above failed before the package was removed.
    QString why;
    // QtTest runs this after every test function, even after failures. m_Ours is still set if
    // remove() was skipped or failed before the package was out.
    if (m_Ours && !removePackage(&why))
        QFAIL(qPrintable(why));
}

bool TestInstalledPackage::removePackage(QString *why)
{
    // When dpkg no longer has it, nothing is run, and only the flags and the marker are cleared.
    if (packagePresent()) {
        // remove, not purge: configuration files may stay, and the resulting "config-files" state
        // already counts as absent.
        const Result removed = run(QStringLiteral("apt-get"),
                                   {QStringLiteral("remove"), QStringLiteral("-y"), QStringLiteral("-o"),
                                    QStringLiteral("DPkg::Lock::Timeout=120"), kPackage});
        // Both the exit code and dpkg's state are checked: a package still present fails even
        // after a zero exit.
        if (removed.exitCode != 0 || packagePresent()) {
            *why = describe(QStringLiteral("apt-get remove ") + kPackage, removed);
            return false;
        }
    }
    // Cleared before the marker is deleted, so if that deletion fails, cleanupTestCase() does not
    // try again.
    m_Installed = false;
    m_Ours = false;
    if (QFile::exists(kMarker) && !QFile::remove(kMarker)) {
        *why = QStringLiteral("cannot remove ") + kMarker;
        return false;
    }
    // rmdir only removes an empty directory, so anything else kept there keeps it.
    QDir().rmdir(QFileInfo(kMarker).path());
    return true;
}

TALVIK_TEST_MAIN(TestInstalledPackage)
#include "TestInstalledPackage.moc"
