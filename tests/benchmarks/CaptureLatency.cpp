// Capture-to-socket latency: how long PCM takes from entering a virtual microphone to arriving
// at the recognition stand-in, through PulseAudio, the capture thread's 10 ms polling, the
// hand-over to the socket's thread, TLS and the WebSocket.
//
// Runs a private PulseAudio daemon with one virtual microphone, speaks at least 20 s of
// espeak-ng speech into it, and times every 10 ms block of the speech: from the moment it
// entered the microphone's fifo to the arrival of the frame that carried its last byte. The
// stand-in runs on a thread of its own, so that arrival times do not wait for the client's
// thread. Prints median, p95 and max.
//
//   CaptureLatency [seconds of speech, default 24]

#include "CaptureFixture.h"
#include "ConfigManager.h"
#include "PipelineFixture.h"
#include "PulseAudioServer.h"
#include "RecognitionStandIn.h"
#include "SpeechRecognition.h"
#include "TestCertificates.h"
#include "TestEnvironment.h"
#include "TranslationData.h"
#include "VirtualMicrophone.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>

namespace {

constexpr qint64 kMs = 1000000; // nanoseconds

int fail(const char *what)
{
    std::fprintf(stderr, "CaptureLatency: %s\n", what);
    return 1;
}

double percentile(std::vector<qint64> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return double(values.at(index)) / double(kMs);
}

// Runs the event loop until the condition holds or the time is up.
template <typename Condition> bool waitFor(Condition condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    const int speechSeconds = qMax(20, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 24);
    // Only the figures go to the output.
    QLoggingCategory::setFilterRules(QStringLiteral("talvik.*.debug=false"));

    if (!TestCertificates::instance().isValid())
        return fail("openssl could not make the test certificates");
    PulseAudioServer server;
    const QString micName = QStringLiteral("bench_mic");
    if (!server.start({micName}))
        return fail(qPrintable(server.errorString()));
    VirtualMicrophone microphone(server.fifoPath(micName));
    if (!microphone.start())
        return fail(qPrintable(microphone.errorString()));
    const QByteArray speech = markedSpeech(speechSeconds * 1000, 7);
    if (speech.isEmpty())
        return fail("espeak-ng and sox are needed to make speech");

    // The stand-in on its own thread.
    QThread serverThread;
    serverThread.start();
    QObject serverContext;
    serverContext.moveToThread(&serverThread);
    RecognitionStandIn *standIn = nullptr;
    QUrl url;
    QMetaObject::invokeMethod(
        &serverContext,
        [&] {
            standIn = new RecognitionStandIn;
            if (standIn->listen())
                url = standIn->url();
        },
        Qt::BlockingQueuedConnection);
    if (url.isEmpty())
        return fail("the recognition stand-in does not listen");
    const auto fromStandIn = [&](auto read) {
        decltype(read()) value;
        QMetaObject::invokeMethod(
            &serverContext, [&] { value = read(); }, Qt::BlockingQueuedConnection);
        return value;
    };

    QTemporaryDir dir;
    ConfigManager config(
        writeConfigIni(dir.path(),
                       {{QStringLiteral("recognitionUrl"), url.toString()},
                        {QStringLiteral("caCertificates"), TestCertificates::instance().caFile()}},
                       {{QStringLiteral("useDevName"), micName}}));
    if (config.audioInputDevice().deviceName() != micName)
        return fail("the virtual microphone is not selected");
    TranslationDatas model;
    auto *recognizer = new SpeechRecognition(&config, &model);
    recognizer->startRecognition();

    // Speech once the gate is open, so that all of it streams.
    const bool streaming =
        waitFor([&] { return fromStandIn([&] { return standIn->frames().size(); }) > 0; }, 30000);
    if (!streaming)
        return fail("no audio reached the stand-in");
    const int clip = microphone.play(speech);
    if (!microphone.waitFinished(clip, (speechSeconds + 60) * 1000))
        return fail("the microphone did not take the speech");
    const QByteArray tail = speech.right(64);
    if (!waitFor([&] { return fromStandIn([&] { return standIn->audio().contains(tail); }); }, 30000))
        return fail("the end of the speech did not arrive");

    const QVector<RecognitionStandIn::Frame> frames = fromStandIn([&] { return standIn->frames(); });
    const int connections = fromStandIn([&] { return standIn->connections().size(); });
    delete recognizer;
    QMetaObject::invokeMethod(
        &serverContext, [&] { delete standIn; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    if (connections != 1)
        return fail("the connection dropped during the measurement");

    // Stream offset of every received byte: the frames are one contiguous piece of the stream.
    QByteArray received;
    for (const RecognitionStandIn::Frame &frame : frames)
        received += frame.data;
    const QByteArray stream = writtenStream(microphone, {{clip, speech}});
    // Located by the speech, whose dither makes it unique; the silence before it is not.
    const int speechInReceived = received.indexOf(speech.left(64));
    const qint64 receivedAt = microphone.clipStart(clip) - speechInReceived;
    if (speechInReceived < 0 || receivedAt < 0 || stream.mid(int(receivedAt), received.size()) != received)
        return fail("the received audio is not the microphone's stream");
    std::vector<qint64> frameEnds; // stream offset just past each frame
    qint64 end = receivedAt;
    for (const RecognitionStandIn::Frame &frame : frames) {
        end += frame.data.size();
        frameEnds.push_back(end);
    }

    std::vector<qint64> latencies;
    qint64 speechBytes = 0;
    const QVector<VirtualMicrophone::Block> blocks = microphone.blocks();
    for (const VirtualMicrophone::Block &block : blocks) {
        if (block.clip != clip)
            continue;
        const qint64 last = block.offset + block.bytes - 1;
        const auto carrier = std::upper_bound(frameEnds.begin(), frameEnds.end(), last);
        if (block.offset < receivedAt || carrier == frameEnds.end())
            return fail("a block of the speech did not arrive");
        latencies.push_back(frames.at(int(carrier - frameEnds.begin())).arrivalNs - block.writtenNs);
        speechBytes += block.bytes;
    }

    std::printf(
        "capture-to-socket latency over %.1f s of speech (%zu blocks of %d ms, %d frames of %.0f bytes on "
        "average)\n",
        double(speechBytes) / VirtualMicrophone::kBytesPerSecond, latencies.size(),
        VirtualMicrophone::kBlockMs, frames.size(), double(received.size()) / qMax(1, frames.size()));
    std::printf("median %.1f ms, p95 %.1f ms, max %.1f ms\n", percentile(latencies, 0.5),
                percentile(latencies, 0.95), percentile(latencies, 1.0));
    return 0;
}
