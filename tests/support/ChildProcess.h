#pragma once

#include <QProcess>
#include <QString>
#include <memory>

// A child process that the kernel signals when the test process ends, however it ends, so that a
// failed or killed test leaves no program or X server behind.
class ChildProcess : public QProcess
{
public:
    explicit ChildProcess(int deathSignal)
        : m_DeathSignal(deathSignal)
    {}
    ~ChildProcess() override { stop(); }

    // Asks it to end, and kills it if it has not within 10 s.
    void stop();

protected:
    void setupChildProcess() override;

private:
    const int m_DeathSignal;
};

// An X server of the test's own: Xvfb on a display it picks itself, 1920 x 1080, no TCP.
class VirtualDisplay
{
public:
    // Returns once the server listens; on failure errorString() says why.
    bool start();
    // Ended with SIGTERM, the server removes its lock file and socket.
    void stop() { m_Process.reset(); }
    // ":<number>", for DISPLAY.
    QString name() const { return m_Name; }
    QString errorString() const { return m_Error; }

private:
    std::unique_ptr<ChildProcess> m_Process;
    QString m_Name;
    QString m_Error;
};
