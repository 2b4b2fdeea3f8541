// The least a Qt program doing talvik-captions' job while it listens could cost: a frameless
// 1200 x 170 text view with one caption line, a microphone read every 10 ms on the GUI thread (its
// audio thrown away) and a secure WebSocket opened once. Nothing else; ListeningCost measures it
// beside the real program.
//
//   ListeningFloor [<microphone, as Qt names it> [<wss:// URL>]]
//
// The socket need not connect: a URL whose certificate this process does not trust leaves it
// failed, and it stays so (nothing reconnects).
#include <QApplication>
#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QTextBrowser>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();

    QTextBrowser captions;
    captions.setWindowFlags(Qt::FramelessWindowHint);
    captions.resize(1200, 170);
    captions.setPlainText(QStringLiteral("今天我们讨论同声传译的基本原理。"));
    captions.show();

    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleSize(16);
    format.setSampleType(QAudioFormat::SignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setCodec(QStringLiteral("audio/pcm"));
    QAudioDeviceInfo device = QAudioDeviceInfo::defaultInputDevice();
    const QList<QAudioDeviceInfo> devices = QAudioDeviceInfo::availableDevices(QAudio::AudioInput);
    for (const QAudioDeviceInfo &candidate : devices) {
        if (candidate.deviceName() == arguments.value(1))
            device = candidate;
    }
    QAudioInput microphone(device, format);
    QIODevice *pcm = microphone.start();
    if (!pcm) {
        std::fprintf(stderr, "ListeningFloor: the microphone does not open\n");
        return 1;
    }
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, pcm, [pcm] { pcm->readAll(); });
    reader.start(10);

    QWebSocket socket;
    socket.open(QUrl(arguments.value(2, QStringLiteral("wss://127.0.0.1:9/"))));
    return app.exec();
}
