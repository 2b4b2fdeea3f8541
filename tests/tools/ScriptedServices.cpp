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
#include "ServiceDriver.h"
#include "TestEnvironment.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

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
    QTimer::singleShot(delay + 1000, recognition, [] { ServiceDriver::say(QStringLiteral("SESSION DONE")); });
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

    ServiceDriver driver;
    if (!driver.start(dataHome, QStringLiteral("testmic")))
        return 1;
    driver.microphone().play(
        VirtualMicrophone::speech(QStringLiteral("今天我们讨论机器学习的基本概念"), QStringLiteral("cmn")));
    for (const Sentence &sentence : kLecture) {
        if (sentence.translation)
            driver.translation.setTranslation(QString::fromUtf8(sentence.source),
                                              QString::fromUtf8(sentence.translation));
    }
    RecognitionStandIn *recognition = &driver.recognition;
    QObject::connect(recognition, &RecognitionStandIn::sig_StartFrameReceived, recognition,
                     [recognition] { playLecture(recognition); });
    return driver.exec();
}
