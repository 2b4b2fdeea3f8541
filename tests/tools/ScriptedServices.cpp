// Local stand-ins of both cloud services with a scripted lecture, for running the real program
// by hand or for screenshots (tools/screenshots.sh):
//
//   talvik_scripted_services --data-home DIR
//
// writes DIR/talvik-captions/config.ini with a [service] group pointing the program at the
// stand-ins (and trusting their test CA), starts a private PulseAudio daemon with a virtual
// microphone that speaks, and prints
//   XDG_RUNTIME_DIR=...   PULSE_SERVER=...   READY
// Start the program with XDG_DATA_HOME=DIR and those two variables. Every time it connects, the
// recognition stand-in plays the lecture below and then prints "SESSION DONE". The process ends
// when the file DIR/stop appears.
#include "PulseAudioServer.h"
#include "RecognitionStandIn.h"
#include "TestCertificates.h"
#include "TestEnvironment.h"
#include "TranslationStandIn.h"
#include "VirtualMicrophone.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTimer>

#include <cstdio>

namespace {

struct Sentence
{
    const char *source;
    const char *translation; // nullptr: still being spoken when the session ends
};

const Sentence kLecture[] = {
    {"今天我们讨论机器学习的基本概念。", "Today we discuss the basic concepts of machine learning."},
    {"首先，什么是监督学习？", "First, what is supervised learning?"},
    {"监督学习使用带标签的数据来训练模型。", "Supervised learning uses labelled data to train a model."},
    {"接下来我们看一个例子", nullptr},
};

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

// Sends the lecture: growing partial results every 150 ms, then the final one.
void playLecture(RecognitionStandIn *recognition)
{
    int delay = 300;
    for (const Sentence &sentence : kLecture) {
        const QString text = QString::fromUtf8(sentence.source);
        for (int length = 2; length < text.size(); length += 3) {
            QTimer::singleShot(delay, recognition, [recognition, text, length] {
                recognition->sendResult(QStringLiteral("MID_TEXT"), text.left(length));
            });
            delay += 150;
        }
        const bool final = sentence.translation != nullptr;
        QTimer::singleShot(delay, recognition, [recognition, text, final] {
            recognition->sendResult(final ? QStringLiteral("FIN_TEXT") : QStringLiteral("MID_TEXT"), text);
        });
        delay += 400;
    }
    QTimer::singleShot(delay + 1000, recognition, [] { say(QStringLiteral("SESSION DONE")); });
}

} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption(
        {QStringLiteral("data-home"), QStringLiteral("XDG_DATA_HOME of the program"), QStringLiteral("dir")});
    parser.addHelpOption();
    parser.process(app);
    const QString dataHome = parser.value(QStringLiteral("data-home"));
    if (dataHome.isEmpty())
        parser.showHelp(2);

    PulseAudioServer sound;
    if (!sound.start({QStringLiteral("testmic")})) {
        say(QStringLiteral("ERROR ") + sound.errorString());
        return 1;
    }
    VirtualMicrophone microphone(sound.fifoPath(QStringLiteral("testmic")));
    if (!microphone.start()) {
        say(QStringLiteral("ERROR ") + microphone.errorString());
        return 1;
    }
    microphone.play(
        VirtualMicrophone::speech(QStringLiteral("今天我们讨论机器学习的基本概念"), QStringLiteral("cmn")));

    const TestCertificates &certificates = TestCertificates::instance();
    RecognitionStandIn recognition;
    TranslationStandIn translation;
    if (!certificates.isValid() || !recognition.listen() || !translation.listen()) {
        say(QStringLiteral("ERROR cannot start the stand-ins ") + certificates.error());
        return 1;
    }
    for (const Sentence &sentence : kLecture) {
        if (sentence.translation)
            translation.setTranslation(QString::fromUtf8(sentence.source),
                                       QString::fromUtf8(sentence.translation));
    }

    const QString configDir = QDir(dataHome).filePath(QStringLiteral("talvik-captions"));
    QDir().mkpath(configDir);
    {
        QSettings config(QDir(configDir).filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
        config.beginGroup(QStringLiteral("service"));
        config.setValue(QStringLiteral("recognitionUrl"), recognition.url().toString());
        config.setValue(QStringLiteral("translationUrl"), translation.url().toString());
        config.setValue(QStringLiteral("caCertificates"), certificates.caFile());
        config.endGroup();
    }

    QObject::connect(&recognition, &RecognitionStandIn::sig_StartFrameReceived, &recognition,
                     [&recognition] { playLecture(&recognition); });

    const QString stopFile = QDir(dataHome).filePath(QStringLiteral("stop"));
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, &app, [&stopFile] {
        if (QFile::exists(stopFile))
            QCoreApplication::quit();
    });
    stopPoll.start(200);

    say(QStringLiteral("XDG_RUNTIME_DIR=") + sound.runtimeDir());
    say(QStringLiteral("PULSE_SERVER=") + qEnvironmentVariable("PULSE_SERVER"));
    say(QStringLiteral("READY"));
    return app.exec();
}
