// SIGTERM, SIGINT and SIGHUP leave the application's event loop with exit code 0, as closing the
// caption window does, also when the signal comes before the loop runs; the handlers found before
// come back once the object goes.
#include "TerminationSignals.h"
#include "TestMain.h"

#include <QSignalSpy>
#include <QTimer>

#include <csignal>

namespace {

// A loop that a signal does not end is ended by this, with another code; far beyond the few
// milliseconds the socket takes, even in the sanitizer build.
constexpr int kGiveUpMs = 20000;
constexpr int kGaveUp = 99;

int runLoop()
{
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(kGaveUp); });
    giveUp.start(kGiveUpMs);
    return QCoreApplication::exec();
}

} // namespace

class TestTerminationSignals : public QObject
{
    Q_OBJECT

private slots:
    void signalEndsTheLoop_data();
    void signalEndsTheLoop();
    void signalBeforeTheLoop();
    void previousHandlersComeBack();
};

void TestTerminationSignals::signalEndsTheLoop_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestTerminationSignals::signalEndsTheLoop()
{
    QFETCH(int, signalNumber);
    TerminationSignals handlers;
    QVERIFY(handlers.isInstalled());
    QSignalSpy received(&handlers, &TerminationSignals::sig_Received);
    QTimer::singleShot(0, [signalNumber] { std::raise(signalNumber); });
    QCOMPARE(runLoop(), 0);
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toInt(), signalNumber);
}

void TestTerminationSignals::signalBeforeTheLoop()
{
    TerminationSignals handlers;
    QSignalSpy received(&handlers, &TerminationSignals::sig_Received);
    // Two at once, as a logout sends them: one end.
    std::raise(SIGTERM);
    std::raise(SIGHUP);
    QCOMPARE(runLoop(), 0);
    QCOMPARE(received.count(), 2);
    // Both were read: the next loop runs until something else ends it.
    QTimer::singleShot(50, [] { QCoreApplication::exit(7); });
    QCOMPARE(runLoop(), 7);
}

void TestTerminationSignals::previousHandlersComeBack()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before = {};
    QCOMPARE(::sigaction(SIGINT, &ignore, &before), 0);
    {
        TerminationSignals handlers;
        struct sigaction during = {};
        ::sigaction(SIGINT, nullptr, &during);
        QVERIFY(during.sa_handler != SIG_IGN);
        // Only one object has the handlers.
        TerminationSignals second;
        QVERIFY(!second.isInstalled());
    }
    struct sigaction after = {};
    ::sigaction(SIGINT, nullptr, &after);
    // Ignored again: raising it ends nothing.
    std::raise(SIGINT);
    ::sigaction(SIGINT, &before, nullptr);
    QVERIFY(after.sa_handler == SIG_IGN);
}

TALVIK_TEST_MAIN(TestTerminationSignals)
#include "TestTerminationSignals.moc"
