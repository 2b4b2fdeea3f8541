/*
 * Starts helper programs as children that the kernel signals when the test process dies, and runs
 * Xvfb through one, turning the display number it prints into a DISPLAY name.
 */
#include "ChildProcess.h"

#include <QElapsedTimer>
#include <QStringList>

#include <csignal>
#include <sys/prctl.h>

void ChildProcess::stop()
{
    if (state() == QProcess::NotRunning)
        return;
    terminate();
    if (!waitForFinished(10000)) {
        kill();
        waitForFinished(5000);
    }
}

// Runs in the child between fork and exec; the death signal survives the exec, so the program
// itself gets it.
void ChildProcess::setupChildProcess()
{
    ::prctl(PR_SET_PDEATHSIG, m_DeathSignal);
}

bool VirtualDisplay::start()
{
    // Xvfb picks a free display and writes its number to the given descriptor once it listens.
    m_Process = std::make_unique<ChildProcess>(SIGTERM);
    // Separate channels keep Xvfb's standard error out of the line that carries the display
    // number.
    m_Process->setProcessChannelMode(QProcess::SeparateChannels);
    m_Process->start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp")});
    if (!m_Process->waitForStarted(30000)) {
        m_Error = QStringLiteral("Xvfb does not start: ") + m_Process->errorString();
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    // Polls each second for a whole line, up to 60 s in all, stopping early if Xvfb exits.
    while (!m_Process->canReadLine() && waited.elapsed() < 60000 && m_Process->state() == QProcess::Running)
        m_Process->waitForReadyRead(1000);
    const QByteArray number = m_Process->readLine().trimmed();
    if (number.isEmpty()) {
        m_Error = QStringLiteral("Xvfb gave no display number: ") +
                  QString::fromLocal8Bit(m_Process->readAllStandardError());
        return false;
    }
    // For example "99" read from the line gives ":99".
    m_Name = QStringLiteral(":") + QString::fromLatin1(number);
    return true;
}
