#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <sys/types.h>

// The sound system of a test process: a private PulseAudio daemon whose only input devices are
// virtual microphones (pipe sources fed through a fifo, see VirtualMicrophone), or no reachable
// sound server at all.
//
// One server per test process, started before anything touches Qt Multimedia: Qt's PulseAudio
// backend connects on the first use of any audio class, to the server named in the environment
// then, and keeps that connection (and, after the daemon is gone, its last device list) for the
// rest of the process. Typical use:
//
//     PulseAudioServer m_Server;                        // a member of the test class
//
//     void TestX::initTestCase()
//     {
//         QVERIFY2(m_Server.start({QStringLiteral("testmic")}), qPrintable(m_Server.errorString()));
//     }
//
//     void TestX::capture()
//     {
//         VirtualMicrophone mic(m_Server.fifoPath(QStringLiteral("testmic")));
//         QVERIFY2(mic.start(), qPrintable(mic.errorString()));
//         // ConfigManager::availableInputDevices() now lists "testmic"
//     }
//
//     // A microphone plugged in or out while the test runs; Qt learns of it asynchronously:
//     QVERIFY(m_Server.addMicrophone(QStringLiteral("usb_mic")));
//     QVERIFY2(m_Server.waitUntilQtLists({QStringLiteral("testmic"), QStringLiteral("usb_mic")}),
//              qPrintable(m_Server.errorString()));
//
//     // A machine without any microphone: start({}) (a daemon without any input device), or
//     // startUnreachable() (no sound server at all).
//
// The daemon has no output device unless a test adds one (addOutput()): a sink's monitor shows
// up as one more input device. ALSA's device list is emptied for the process too (its "default" and "pulse"
// devices are only other roads to the same daemon), so Qt lists exactly the microphones added here.
//
// The daemon is a child of the creating thread (create the server on the main thread) and is
// killed by the kernel when that thread ends, whatever way the test process ends; the destructor
// stops it by its pid and reaps it.
class PulseAudioServer
{
public:
    PulseAudioServer();
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer &) = delete;
    PulseAudioServer &operator=(const PulseAudioServer &) = delete;

    // Starts a daemon with the given microphones in a fresh private 0700 runtime folder, points
    // this process (XDG_RUNTIME_DIR, PULSE_SERVER) at it and returns once it answers.
    bool start(const QStringList &microphones = {});
    // Points this process at a sound server that does not exist: no audio device at all.
    bool startUnreachable();
    // Stops the daemon (SIGTERM, SIGKILL after 5 s) and waits for it. The process stays pointed
    // at the dead server.
    void stop();
    // The sound server goes away: the daemon is sent `signal` (SIGTERM: it ends its clients'
    // streams and unloads its modules first; SIGKILL: gone at once, its socket and fifos left
    // behind) and reaped (SIGKILL after 5 s). The runtime folder stays, for restart().
    void kill(int signal);
    // The sound server comes back: a new daemon in the same runtime folder, on the same socket,
    // with the given microphones on the same fifo paths (the first one the default); returns once
    // it answers and has them. A VirtualMicrophone of the old daemon has lost its reader: start a
    // new one on fifoPath().
    bool restart(const QStringList &microphones = {});

    // A new pipe source of 16 kHz mono s16le named `name` (letters, digits, '_', '-', '.'), which
    // the desktop shows as `description` (without one, as its name).
    bool addMicrophone(const QString &name, const QString &description = QString());
    bool removeMicrophone(const QString &name);
    // Qt lists the default source first, then the others in the order they were added.
    bool setDefaultMicrophone(const QString &name);
    // An output device: a null sink named `name` (letters, digits, '_', '-', '.') that the desktop
    // shows as `description`. Its monitor, "<name>.monitor", is one more input device; what is
    // played into the sink (pacat, paplay) comes out of it.
    bool addOutput(const QString &name, const QString &description);
    bool removeOutput(const QString &name);
    bool setDefaultOutput(const QString &name);
    // The server's address, as PULSE_SERVER names it.
    QString serverAddress() const;
    // Makes the microphones exactly `names` (the first one the default, so Qt lists them in this
    // order) and waits until Qt lists them.
    bool useMicrophones(const QStringList &names, int timeoutMs = 20000);
    // Waits, processing events, until Qt Multimedia lists exactly `names` as input devices.
    bool waitUntilQtLists(const QStringList &names, int timeoutMs = 20000);
    // Sorted by name.
    QStringList microphones() const { return m_Microphones.keys(); }
    // The fifo that feeds the microphone; exists while the microphone does.
    QString fifoPath(const QString &name) const;

    bool isRunning() const { return m_Pid > 0; }
    pid_t pid() const { return m_Pid; }
    QString runtimeDir() const;
    QString errorString() const { return m_Error; }
    // What the daemon wrote to its log so far.
    QString log() const;

    // The names of the input devices that Qt Multimedia lists now, in its order (without the
    // nameless null entry it lists when there is no input device).
    static QStringList qtInputDevices();

    // Runs pactl against the daemon; its standard output in `output`.
    bool pactl(const QStringList &arguments, QByteArray *output = nullptr);

private:
    bool prepareFolder();
    bool launchDaemon();
    bool waitUntilAnswering();
    bool fail(const QString &message);
    bool loadModule(const QStringList &arguments, int *index);

    std::unique_ptr<QTemporaryDir> m_Dir;
    pid_t m_Pid = 0;
    QMap<QString, int> m_Microphones; // name -> module index
    QMap<QString, int> m_Outputs;     // name -> module index
    QString m_Error;
};
