// One program per data folder, on a desktop with a window manager (openbox): a second start on the
// same data folder brings the running program's caption bar in front of another window and ends
// with exit code 0, without a second microphone or connection; the transcript commands run beside
// it; a program on another data folder runs and records beside it; a program closed normally
// leaves no lock or socket behind.
#include "ProgramRig.h"
#include "SingleInstance.h"
#include "StandInConfig.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kMic = QStringLiteral("mic");
const QString kOtherTitle = QStringLiteral("Another program");
// What the running program logs when a later start asks it to come forward.
const QString kAsked = QStringLiteral("SingleInstance: a later start asks");

QString dataFolder(const QString &dataHome)
{
    return QFileInfo(programConfigPath(dataHome)).absolutePath();
}

} // namespace

class TestDesktopInstances : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondStartBringsCaptionBarForward();
    void transcriptCommandBeside();
    void otherDataFolderRunsBeside();
    void closedProgramLeavesNothing();

private:
    QString activeWindow() const { return m_Rig.xdotool({QStringLiteral("getactivewindow")}).trimmed(); }
    // The X window of the program's caption bar (1200 x 170); empty if it is not on the screen.
    QString captionBarWindow() const;

    ProgramRig m_Rig;
    std::unique_ptr<VirtualMicrophone> m_Mic;
};

QString TestDesktopInstances::captionBarWindow() const
{
    for (const QString &window : m_Rig.visibleWindows()) {
        const QString geometry =
            m_Rig.xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        if (geometry.contains(QStringLiteral("WIDTH=1200\n")) &&
            geometry.contains(QStringLiteral("HEIGHT=170\n")))
            return window;
    }
    return QString();
}

void TestDesktopInstances::initTestCase()
{
    QVERIFY2(m_Rig.startSound({kMic}), qPrintable(m_Rig.error()));
    m_Mic = std::make_unique<VirtualMicrophone>(m_Rig.sound().fifoPath(kMic));
    QVERIFY2(m_Mic->start(), qPrintable(m_Mic->errorString()));
    QVERIFY2(m_Rig.startServices(), qPrintable(m_Rig.error()));
    QVERIFY2(m_Rig.writeConfig(m_Rig.recognition.url()), qPrintable(m_Rig.error()));
    QVERIFY2(m_Rig.startWindowManager(), qPrintable(m_Rig.error()));
    QVERIFY2(m_Rig.startProgram(), qPrintable(m_Rig.error()));
    QTRY_COMPARE_WITH_TIMEOUT(m_Rig.recordingStreams(), 1, 30000);
    QTRY_VERIFY2_WITH_TIMEOUT(!m_Rig.recognition.audio().isEmpty(), qPrintable(m_Rig.tail()), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!captionBarWindow().isEmpty(), 30000);
}

void TestDesktopInstances::secondStartBringsCaptionBarForward()
{
    const QString bar = captionBarWindow();
    QVERIFY(!bar.isEmpty());
    // Another program's window in front of it.
    QVERIFY2(m_Rig.startOnDisplay(QStringLiteral("display"),
                                  {QStringLiteral("-title"), kOtherTitle, QStringLiteral("-size"),
                                   QStringLiteral("400x300"), QStringLiteral("xc:gray")}),
             qPrintable(m_Rig.error()));
    QString other;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(other = m_Rig
                      .xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                QStringLiteral("--name"), QLatin1Char('^') + kOtherTitle + QLatin1Char('$')})
                      .section(QLatin1Char('\n'), 0, 0)
                      .trimmed())
             .isEmpty(),
        30000);
    m_Rig.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), other});
    QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), other, 10000);

    const int connections = m_Rig.recognition.connections().size();
    QCOMPARE(m_Rig.recognition.connectedClients(), 1);
    QString output;
    const int exitCode =
        m_Rig.runSecondInstance({QStringLiteral("-language"), QStringLiteral("en")}, 30000, &output);
    QVERIFY2(exitCode == 0, qPrintable(QStringLiteral("exit code %1\n").arg(exitCode) + output));
    // It never got to the microphone or the service.
    QVERIFY2(!output.contains(QStringLiteral("talvik.capture")) &&
                 !output.contains(QStringLiteral("QWebSocket")),
             qPrintable(output));

    QVERIFY(m_Rig.waitFor(kAsked) >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), bar, 10000);
    QVERIFY(m_Rig.isRunning());
    QCOMPARE(m_Rig.recordingStreams(), 1);
    QCOMPARE(m_Rig.recognition.connectedClients(), 1);
    QCOMPARE(m_Rig.recognition.connections().size(), connections);
}

void TestDesktopInstances::transcriptCommandBeside()
{
    const int asked = m_Rig.count(kAsked);
    QString output;
    QCOMPARE(m_Rig.runSecondInstance({QStringLiteral("--list-sessions")}, 30000, &output), 0);
    // A session goes on: its line is there.
    QVERIFY2(output.contains(QLatin1Char('\t')), qPrintable(output));
    QVERIFY(m_Rig.isRunning());
    QCOMPARE(m_Rig.count(kAsked), asked);
    QCOMPARE(m_Rig.recordingStreams(), 1);
}

void TestDesktopInstances::otherDataFolderRunsBeside()
{
    const QString otherHome = TestEnvironment::makeFolder(QStringLiteral("other_data_home"));
    ProgramRig other;
    QVERIFY2(other.startServices(), qPrintable(other.error()));
    QVERIFY(
        writeStandInConfig(programConfigPath(otherHome), other.recognition.url(), other.translation.url()));
    other.setProgramEnvironment(QStringLiteral("XDG_DATA_HOME"), otherHome);
    QVERIFY2(other.startProgram(), qPrintable(other.error()));

    // Both listen to the microphone and stream to their own service.
    QTRY_COMPARE_WITH_TIMEOUT(m_Rig.recordingStreams(), 2, 30000);
    QTRY_VERIFY2_WITH_TIMEOUT(!other.recognition.audio().isEmpty(), qPrintable(other.tail()), 30000);
    const int heard = m_Rig.recognition.audio().size();
    QTRY_VERIFY_WITH_TIMEOUT(m_Rig.recognition.audio().size() > heard, 10000);
    QVERIFY(m_Rig.isRunning());
    QVERIFY(other.isRunning());
    QCOMPARE(other.recognition.connectedClients(), 1);
    QCOMPARE(m_Rig.recognition.connectedClients(), 1);
    QCOMPARE(m_Rig.count(kAsked), 1);
    QCOMPARE(other.count(kAsked), 0);
    // Each holds the lock of its own folder.
    QVERIFY(QFileInfo::exists(QDir(dataFolder(otherHome)).filePath(QStringLiteral("talvik-captions.lock"))));
}

void TestDesktopInstances::closedProgramLeavesNothing()
{
    const QString folder = dataFolder(qEnvironmentVariable("XDG_DATA_HOME"));
    const QString lock = QDir(folder).filePath(QStringLiteral("talvik-captions.lock"));
    QVERIFY(QFileInfo::exists(lock));
    QVERIFY(QFileInfo::exists(SingleInstance::serverName(folder)));
    QVERIFY2(m_Rig.closeWithButton(), qPrintable(m_Rig.error()));
    QVERIFY(!QFileInfo::exists(lock));
    QVERIFY(!QFileInfo::exists(SingleInstance::serverName(folder)));
}

TALVIK_TEST_MAIN(TestDesktopInstances)

#include "TestDesktopInstances.moc"
