// Local stand-ins of both cloud services playing a long lecture compressed in time (LoadLecture),
// for running the real program under load by hand:
//
//   talvik_load_services --data-home DIR [--speedup 20] [--minutes 60]
//
// writes DIR/talvik-captions/config.ini with a [service] group pointing the program at the
// stand-ins (and trusting their test CA), starts a private PulseAudio daemon with a virtual
// microphone, and prints
//   XDG_RUNTIME_DIR=...   PULSE_SERVER=...   READY
// Start the program with XDG_DATA_HOME=DIR and those two variables. When the program's first
// START frame arrives, the lecture begins: `minutes` of lecture at `speedup` times its pace (an
// hour in 3 minutes by default). It prints "SENT <results sent> <of all>" every 10 s, and
// "LECTURE DONE" at the end. The process ends when the file DIR/stop appears.
//
// The system test TestLoad (tests/load/TestLoad.cpp) plays the same lecture against the program
// and measures it; this driver is for watching it, profiling it (heaptrack, valgrind) or running
// it for longer by hand.
#include "LoadLecture.h"
#include "ServiceDriver.h"
#include "TestEnvironment.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption(
        {QStringLiteral("data-home"), QStringLiteral("XDG_DATA_HOME of the program"), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("speedup"), QStringLiteral("lecture pace, times real time (default 20)"),
                      QStringLiteral("factor"), QStringLiteral("20")});
    parser.addOption({QStringLiteral("minutes"), QStringLiteral("length of the lecture (default 60)"),
                      QStringLiteral("minutes"), QStringLiteral("60")});
    parser.addHelpOption();
    parser.process(app);
    const QString dataHome = parser.value(QStringLiteral("data-home"));
    bool speedOk = false;
    bool minutesOk = false;
    const double speedUp = parser.value(QStringLiteral("speedup")).toDouble(&speedOk);
    const int minutes = parser.value(QStringLiteral("minutes")).toInt(&minutesOk);
    if (dataHome.isEmpty() || !speedOk || speedUp <= 0 || !minutesOk || minutes <= 0)
        parser.showHelp(2);

    ServiceDriver driver;
    if (!driver.start(dataHome, QStringLiteral("loadmic")))
        return 1;
    RecognitionStandIn &recognition = driver.recognition;
    TranslationStandIn &translation = driver.translation;
    LoadLecture lecture(&recognition, &translation, minutes, speedUp);

    int starts = 0;
    QObject::connect(&recognition, &RecognitionStandIn::sig_StartFrameReceived, &lecture, [&] {
        if (++starts > 1)
            ServiceDriver::say(QStringLiteral("RECONNECTED %1").arg(starts - 1));
        if (!lecture.isStarted()) {
            ServiceDriver::say(QStringLiteral("LECTURE %1 results in %2 s")
                                   .arg(lecture.results().size())
                                   .arg(double(lecture.durationMs()) / 1000, 0, 'f', 1));
            lecture.start();
        }
    });
    QObject::connect(&lecture, &LoadLecture::sig_Finished, &lecture, [&] {
        ServiceDriver::say(QStringLiteral("LECTURE DONE sent %1, not sendable %2, translation requests %3")
                               .arg(lecture.sentCount())
                               .arg(lecture.sendFailures())
                               .arg(translation.requests().size()));
    });
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, &lecture, [&] {
        if (lecture.isStarted() && !lecture.isFinished())
            ServiceDriver::say(
                QStringLiteral("SENT %1 %2").arg(lecture.sentCount()).arg(lecture.results().size()));
    });
    progress.start(10000);
    return driver.exec();
}
