// The capture loop of SpeechRecognition: runs on the worker thread that startRecognition()
// creates, which has no event loop of its own.

#include "SpeechRecognition.h"

#include "ConfigManager.h"
#include "Logging.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioInput>
#include <QCoreApplication>
#include <QIODevice>
#include <QThread>
#include <memory>

namespace {

// While there is no usable microphone, the loop looks for a change this often.
constexpr int kDeviceWaitIntervalMs = 50;

} // namespace

void SpeechRecognition::captureAudio()
{
    while (!m_IsStopped) {
        m_IsDeviceChanged = false;
        QAudioFormat format = ConfigManager::audioFormat();

        QAudioDeviceInfo device = m_Config->audioInputDevice();
        if (device.isNull())
            device = QAudioDeviceInfo::defaultInputDevice();
        // Without a device that records the service's format there is nothing to read, but the
        // user may still plug one in or pick another: wait for that instead of giving up.
        if (device.isNull() || !device.isFormatSupported(format)) {
            waitForDeviceChange();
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
            waitForDeviceChange();
            continue;
        }
        readAudio(stream);
        input->stop();
    }
}

void SpeechRecognition::readAudio(QIODevice *device)
{
    QByteArray buffer(kMaxChunkBytes, '\0');
    for (;;) {
        const qint64 count = device->read(buffer.data(), buffer.size());
        if (count > 0 && m_CanSendAudio) {
            // Queued to the socket's thread; chunks from this thread arrive there in read order.
            const QByteArray chunk(buffer.constData(), int(count));
            QMetaObject::invokeMethod(
                this, [this, chunk] { sendAudio(chunk); }, Qt::QueuedConnection);
        }
        if (m_IsStopped || m_IsDeviceChanged)
            return;
        // Reads poll the audio stream directly and need no event loop, but the audio input posts
        // itself calls (a read that leaves part of a fragment behind) and runs a timer; deliver
        // them here, or they would pile up on this thread for as long as the device stays open.
        QCoreApplication::processEvents();
        QThread::msleep(kReadIntervalMs);
    }
}

void SpeechRecognition::waitForDeviceChange()
{
    while (!m_IsStopped && !m_IsDeviceChanged)
        QThread::msleep(kDeviceWaitIntervalMs);
}
