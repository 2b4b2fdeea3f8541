#include "VoiceTestThread.h"

#include <QIODevice>
#include <QtEndian>

#include <cmath>
#include <cstdlib>

namespace {

constexpr int kBufferSize = 4096;
// The capture stream is read without blocking; when it has nothing yet, the worker naps this
// long instead of spinning a processor core. Audio arrives in blocks of several milliseconds,
// so the meter loses nothing.
constexpr unsigned long kIdleWaitMs = 2;

} // namespace

VoiceTestThread::VoiceTestThread(QObject *parent)
    : QThread(parent)
{}

VoiceTestThread::~VoiceTestThread()
{
    // Whoever owns the worker stops it first; this only guards against destroying a running thread.
    m_Running.store(false);
    wait();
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
    char buffer[kBufferSize] = {};
    while (m_Running.load()) {
        const qint64 len = m_Device ? m_Device->read(buffer, kBufferSize) : -1;
        if (len <= 0) {
            msleep(kIdleWaitMs);
            continue;
        }
        // A read of a single byte holds no whole sample and gives no level.
        const int level = levelOf(buffer, len);
        if (level >= 0)
            emit sig_VolumeChanged(level);
    }
}
