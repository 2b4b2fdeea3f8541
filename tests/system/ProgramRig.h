#pragma once

#include "ChildProcess.h"
#include "PulseAudioServer.h"
#include "RecognitionStandIn.h"
#include "TranslationStandIn.h"

#include <QMap>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>
#include <memory>
#include <vector>

// The real program (talvik-captions) run by a test: on an X display of its own (Xvfb), with the
// test's private PulseAudio daemon as its sound system, and a config.ini whose [service] group
// points it at local stand-ins of both services (which the test owns and steers). Its log (stderr
// and stdout) is read line by line as it comes, each line stamped by the program with the
// monotonic clock, the clock of RecognitionStandIn::nowNs().
//
// The program and the X server are children that the kernel kills when the test process ends,
// however it ends; the PulseAudio daemon is PulseAudioServer's. Nothing is left behind.
//
// TALVIK_PROGRAM_LOG=<file> keeps a copy of the program's whole log in that file.
//
// Typical use (in a QtTest test function):
//
//     ProgramRig rig;
//     QVERIFY2(rig.startSound({QStringLiteral("mic")}), ...);
//     QVERIFY(rig.startServices());
//     QVERIFY(rig.writeConfig(rig.recognition.url()));
//     QVERIFY2(rig.startProgram(), qPrintable(rig.error()));
//     ...
//     QVERIFY2(rig.closeWithButton(), qPrintable(rig.error()));   // exit code 0
class ProgramRig : public QObject
{
    Q_OBJECT

public:
    ProgramRig();
    ~ProgramRig() override;

    struct Line
    {
        qint64 ms = 0;    // monotonic clock, milliseconds (RecognitionStandIn::nowNs() / 1e6)
        QString category; // "talvik.recognition", ..., or Qt's own ("default", "qt.*")
        QString message;  // "parseResult: ..."
    };

    static qint64 nowMs() { return RecognitionStandIn::nowNs() / 1000000; }

    // A private PulseAudio daemon with these microphones (the first one the default).
    bool startSound(const QStringList &microphones);
    PulseAudioServer &sound() { return m_Sound; }
    // Both stand-ins on 127.0.0.1, trusted through the test CA.
    bool startServices();
    // The program's config.ini: [service] with the stand-ins (recognition at the given address),
    // and the given [General] keys.
    bool writeConfig(const QUrl &recognitionUrl, const QMap<QString, QString> &general = {});
    // The same with further [service] keys (a recognition provider and its settings).
    bool writeConfigWithService(const QMap<QString, QString> &service, const QMap<QString, QString> &general);
    // Starts Xvfb and then the program with the English interface; returns once the program
    // has opened its first connection to the recognition service (its first state line).
    bool startProgram(const QStringList &extraArguments = {});
    // The same without waiting for anything: returns once the process runs.
    bool launchProgram(const QStringList &extraArguments = {});
    // Starts the X display now (startProgram() does it when needed), e.g. to run a window
    // manager or a tray on it first.
    bool startDisplay();
    // The openbox window manager on the program's display (started first if needed); returns
    // once it manages the screen (wmctrl -m answers).
    bool startWindowManager();
    // Another program on the display (a tray such as stalonetray), ended with the rig.
    bool startOnDisplay(const QString &program, const QStringList &arguments);
    // Environment for the next startProgram() beyond the rig's own.
    void setProgramEnvironment(const QString &name, const QString &value);
    // Starts another copy of the program on the same display, sound server and environment;
    // waits for it to end and returns its exit code (-1 if it did not end within the timeout or
    // crashed). Its output is added to `output` when given.
    int runSecondInstance(const QStringList &arguments, int timeoutMs = 30000, QString *output = nullptr);
    // Waits for the program to end; its exit code, or -1 if it is still running after the
    // timeout or crashed.
    int waitForExit(int timeoutMs);
    // The program's recording streams on the test's sound server (pactl list short
    // source-outputs): one while it listens, none once it has closed the microphone; -1 when
    // pactl fails.
    int recordingStreams();
    qint64 pid() const;
    // The program run: this build's, or another one named by TALVIK_PROGRAM_PATH (to compare
    // with an earlier build).
    static QString programPath();
    // The program's X display (":<number>", for DISPLAY) once startProgram() has started it; it
    // stays up after the program has ended, until the rig goes.
    QString displayName() const { return m_Display.name(); }
    bool isRunning() const;

    // Closes the program with the caption bar's close button and checks that it ended normally
    // with code 0 (error() tells otherwise).
    bool closeWithButton();
    // Ends the program with SIGKILL, as a crash or the OOM killer would, and waits until it is
    // gone, its log read to the end. When the signal was sent (nowMs()); -1 if it was not running.
    qint64 killProgram();
    QString error() const { return m_Error; }

    // The log so far.
    const QVector<Line> &log() const { return m_Log; }
    // Index of the first line at or after `from` whose message starts with `label` and contains
    // `text`; -1 if there is none.
    int find(const QString &label, const QString &text = QString(), int from = 0) const;
    int count(const QString &label, const QString &text = QString(), int from = 0) const;
    // The times (ms) of all such lines, in order.
    QVector<qint64> times(const QString &label, const QString &text = QString()) const;
    // Waits, processing events, for such a line; its index, or -1 after the timeout (or when the
    // program ended).
    int waitFor(const QString &label, const QString &text = QString(), int from = 0, int timeoutMs = 30000);
    // The last lines of the log (for a failure message).
    QString tail(int lines = 40) const;

    // Runs xdotool on the program's display; its standard output.
    QString xdotool(const QStringList &arguments) const;
    // Runs wmctrl on the program's display (with a window manager running); its standard output.
    QString wmctrl(const QStringList &arguments) const;
    // The program's visible top-level windows (X window ids as xdotool prints them).
    QStringList visibleWindows() const;
    // Where a window (an X window id) is on the screen; empty when xdotool does not know it.
    QRect geometryOf(const QString &window) const;
    // The caption bar (the program's 1200 x 170 window) on the screen; empty if not found.
    QRect captionBar() const;
    // Opens the settings from the caption bar, goes to the audio page and picks the microphone
    // by typing the first letter of its name into the microphone list (so give the test's
    // microphones different first letters); then closes the settings window.
    bool chooseMicrophoneInSettings(const QString &name);
    // Opens the settings window's audio page and starts its microphone test; the window stays open.
    bool startMicrophoneTest();
    // A screenshot of the program's display into the file (for looking into a failure).
    void screenshot(const QString &path) const;

    // The service stand-ins, listening after startServices().
    RecognitionStandIn recognition;
    TranslationStandIn translation;

private:
    // Moves the mouse there, clicks and waits.
    void clickAt(int x, int y, int waitMs);
    // Opens the settings window from the caption bar and its audio page; the window's place (empty
    // when it did not open).
    QRect openAudioSettings();
    void readLog();
    void parseLine(const QByteArray &raw);
    bool fail(const QString &message);
    QString configPath() const;

    PulseAudioServer m_Sound;
    VirtualDisplay m_Display;
    std::unique_ptr<QProcess> m_Program;
    std::vector<std::unique_ptr<QProcess>> m_Helpers;
    QMap<QString, QString> m_ExtraEnvironment;
    QProcessEnvironment programEnvironment() const;
    QString runOnDisplay(const QString &program, const QStringList &arguments) const;
    QByteArray m_Partial;
    QVector<Line> m_Log;
    QString m_Error;
};
