#include "ServiceDriver.h"

#include "StandInConfig.h"
#include "TestCertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cstdio>

void ServiceDriver::say(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    // Flushed because stdout into a pipe is block-buffered, and the reader acts on each line as it
    // comes.
    std::fflush(stdout);
}

bool ServiceDriver::start(const QString &dataHome, const QString &microphoneName)
{
    m_DataHome = dataHome;
    if (!m_Sound.start({microphoneName})) {
        say(QStringLiteral("ERROR ") + m_Sound.errorString());
        return false;
    }
    // The microphone needs the FIFO the sound server made, so it comes second.
    m_Microphone = std::make_unique<VirtualMicrophone>(m_Sound.fifoPath(microphoneName));
    if (!m_Microphone->start()) {
        say(QStringLiteral("ERROR ") + m_Microphone->errorString());
        return false;
    }
    const TestCertificates &certificates = TestCertificates::instance();
    if (!certificates.isValid() || !recognition.listen() || !translation.listen()) {
        say(QStringLiteral("ERROR cannot start the stand-ins ") + certificates.error());
        return false;
    }
    if (!writeStandInConfig(programConfigPath(dataHome), recognition.url(), translation.url())) {
        say(QStringLiteral("ERROR cannot write ") + programConfigPath(dataHome));
        return false;
    }
    return true;
}

int ServiceDriver::exec()
{
    const QString stopFile = QDir(m_DataHome).filePath(QStringLiteral("stop"));
    QTimer stopPoll;
    // stopFile and the timer live until exec() returns, so the capture by reference stays valid
    // while the timer fires every 200 ms.
    QObject::connect(&stopPoll, &QTimer::timeout, QCoreApplication::instance(), [&stopFile] {
        if (QFile::exists(stopFile))
            QCoreApplication::quit();
    });
    stopPoll.start(200);
    say(QStringLiteral("XDG_RUNTIME_DIR=") + m_Sound.runtimeDir());
    say(QStringLiteral("PULSE_SERVER=") + qEnvironmentVariable("PULSE_SERVER"));
    say(QStringLiteral("READY"));
    return QCoreApplication::exec();
}
