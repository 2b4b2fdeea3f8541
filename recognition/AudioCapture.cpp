// The capture loop of SpeechRecognition: runs on the worker thread that startRecognition()
// creates, which has no event loop of its own.

#include "SpeechRecognition.h"

#include "ConfigManager.h"
#include "Logging.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioInput>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QThread>
#include <memory>

namespace {

// While there is no usable microphone, the loop looks for a change this often.
constexpr int kDeviceWaitIntervalMs = 50;
// How often the loop makes sure that its microphone is still there: while reading, when a read
// brought nothing; while waiting, for the chosen microphone to come (back).
constexpr int kDevicePresenceCheckMs = 100;

// The audio input does not report a microphone that went away: its reads just bring nothing
// (and a warning each) for ever, and opening a device that is gone may never return. So the
// system's current list decides whether a device is there.
bool isPresent(const QAudioDeviceInfo &device)
{
    return QAudioDeviceInfo::availableDevices(QAudio::AudioInput).contains(device);
}

bool isUsable(const QAudioDeviceInfo &device, const QAudioFormat &format)
{
    return !device.isNull() && device.isFormatSupported(format) && isPresent(device);
}

} // namespace

void SpeechRecognition::captureAudio()
{
    while (!m_IsStopped) {
        m_IsDeviceChanged = false;
        QAudioFormat format = ConfigManager::audioFormat();

        const QAudioDeviceInfo device = chosenDevice();
        // Without a device that records the service's format there is nothing to read, but the
        // user may still plug one in or pick another: wait for that instead of giving up.
        if (!isUsable(device, format)) {
            waitForDevice(true);
            continue;
        }
        qCDebug(lcCapture) << device.deviceName() << device.preferredFormat();
        qCDebug(lcCapture) << "QAudioFormat:" << format;

        // Created, read, stopped and released on this thread only.
        const auto input = std::make_unique<QAudioInput>(device, format);
        format = input->format();
        qCDebug(lcCapture) << "QAudioInput:" << input.get();
        qCDebug(lcCapture) << "QAudioFormat2:" << format;
        QIODevice *stream = input->start();
        qCDebug(lcCapture) << "QIODevice:" << stream;
        if (!stream) {
            // The device refused to start; reading from it would be reading from nothing.
            waitForDevice(false);
            continue;
        }
        readAudio(stream, device);
        input->stop();
    }
}

QAudioDeviceInfo SpeechRecognition::chosenDevice() const
{
    const QAudioDeviceInfo configured = m_Config->audioInputDevice();
    return configured.isNull() ? QAudioDeviceInfo::defaultInputDevice() : configured;
}

void SpeechRecognition::readAudio(QIODevice *stream, const QAudioDeviceInfo &device)
{
    QByteArray buffer(kMaxChunkBytes, '\0');
    QElapsedTimer sinceCheck;
    sinceCheck.start();
    for (;;) {
        const qint64 count = stream->read(buffer.data(), buffer.size());
        if (count > 0 && m_CanSendAudio) {
            // Queued to the socket's thread; chunks from this thread arrive there in read order.
            const QByteArray chunk(buffer.constData(), int(count));
            QMetaObject::invokeMethod(
                this, [this, chunk] { sendAudio(chunk); }, Qt::QueuedConnection);
        }
        if (m_IsStopped || m_IsDeviceChanged)
            return;
        if (count <= 0 && sinceCheck.elapsed() >= kDevicePresenceCheckMs) {
            sinceCheck.restart();
            if (!isPresent(device)) {
                qCDebug(lcCapture) << "microphone gone:" << device.deviceName();
                return;
            }
        }
        // Reads poll the audio stream directly and need no event loop, but the audio input posts
        // itself calls (a read that leaves part of a fragment behind) and runs a timer; deliver
        // them here, or they would pile up on this thread for as long as the device stays open.
        QCoreApplication::processEvents();
        QThread::msleep(kReadIntervalMs);
    }
}

void SpeechRecognition::waitForDevice(bool untilUsable)
{
    const QAudioFormat format = ConfigManager::audioFormat();
    QElapsedTimer sinceCheck;
    sinceCheck.start();
    while (!m_IsStopped && !m_IsDeviceChanged) {
        QThread::msleep(kDeviceWaitIntervalMs);
        if (untilUsable && sinceCheck.elapsed() >= kDevicePresenceCheckMs) {
            sinceCheck.restart();
            if (isUsable(chosenDevice(), format))
                return;
        }
    }
}
