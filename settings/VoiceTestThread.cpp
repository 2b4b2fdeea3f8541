#include "VoiceTestThread.h"

#include "AudioCapture.h"

#include <QtEndian>

#include <cmath>
#include <cstdlib>

VoiceTestThread::VoiceTestThread(ConfigManager *config, QObject *parent)
    : QThread(parent)
    , m_Capture(new AudioCapture(config, this))
{
    // All emitted on the worker thread, where the capture loop runs.
    connect(
        m_Capture, &AudioCapture::sig_AudioRead, this,
        [this](const QByteArray &chunk) {
            // A read of a single byte holds no whole sample and gives no level.
            const int level = levelOf(chunk.constData(), chunk.size());
            if (level >= 0)
                emit sig_VolumeChanged(level);
        },
        Qt::DirectConnection);
    connect(m_Capture, &AudioCapture::sig_Recording, this, &VoiceTestThread::sig_Measuring,
            Qt::DirectConnection);
    connect(m_Capture, &AudioCapture::sig_WaitingForDevice, this, &VoiceTestThread::sig_WaitingForDevice,
            Qt::DirectConnection);
    connect(m_Capture, &AudioCapture::sig_SoundServerMissing, this, &VoiceTestThread::sig_SoundServerMissing,
            Qt::DirectConnection);
}

VoiceTestThread::~VoiceTestThread()
{
    // Whoever owns the worker stops it first; this only guards against destroying a running thread.
    setRunning(false);
    wait();
}

void VoiceTestThread::setStreamOpener(AudioStreamOpener opener)
{
    m_Capture->setStreamOpener(std::move(opener));
}

QString VoiceTestThread::chosenInput() const
{
    return m_Capture->chosenDevice();
}

void VoiceTestThread::setRunning(bool running)
{
    if (!running)
        m_Capture->requestStop();
}

int VoiceTestThread::levelOf(const char *data, qint64 bytes)
{
    const qint64 samples = bytes / 2;
    if (samples <= 0)
        return -1;
    qint64 sum = 0;
    for (qint64 i = 0; i < samples; ++i)
        sum += std::abs(int(qFromLittleEndian<qint16>(data + 2 * i)));
    const qint64 mean = sum / samples;
    return int(std::sqrt(double(mean)));
}

void VoiceTestThread::run()
{
    m_Capture->run();
}
