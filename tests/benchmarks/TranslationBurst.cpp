// Prints how the translation client's request queue copes, against a local HTTPS stand-in of the
// translation service that keeps its connections alive and enforces the service's access limit
// (54003 above it, over a sliding second):
//
//   burst    3,000 final sentences within one second, pace 100 against a service allowing 100 a
//            second that answers every tenth request 52001: the time until every sentence is
//            translated or failed, the 54003 answers, and resident memory before and after.
//   lecture  a final sentence every 2 s, some 0.5 s apart, at the default pace of 1 against a
//            service allowing 1 a second: p50/p95 of the delay from the sentence to its
//            translation, and the 54003 answers.
//   queue    what translate() costs per sentence while 10 and while 10,000 sentences wait.
//
//   build/bin/TranslationBurst [burst] [lecture] [queue]      (default: all three)
//
// TALVIK_LECTURE_SECONDS sets the lecture's length (default 60), TALVIK_BURST_SENTENCES the
// burst's size (default 3000), TALVIK_BURST_CLOSE=1 makes the stand-in close every connection.

#include "ConfigManager.h"
#include "PipelineFixture.h"
#include "ProcessSample.h"
#include "PulseAudioServer.h"
#include "TestCertificates.h"
#include "TestEnvironment.h"
#include "TranslationManager.h"
#include "TranslationStandIn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace {

const QString kFrom = QStringLiteral("zh");
const QString kTo = QStringLiteral("en");

int fail(const char *why)
{
    std::fprintf(stderr, "TranslationBurst: %s\n", why);
    return 1;
}

// Resident memory of this process in KiB.
qint64 residentKiB()
{
    return ProcessSample::read(QCoreApplication::applicationPid()).rssKiB;
}

// The same clock as the stand-in's arrival times.
qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// The value at fraction p of the sorted values.
template <typename T> T percentile(std::vector<T> values, double p)
{
    if (values.empty())
        return T();
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

QString sentence(const char *kind, int i)
{
    return QStringLiteral("%1 第%2句：我们今天讨论的是翻译服务的访问频率限制。")
        .arg(QLatin1String(kind))
        .arg(i);
}

// Runs the event loop until done() holds or the wait is over; false if it is over.
template <typename Done> bool runUntil(Done done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start(5);
    if (!done())
        loop.exec();
    return done();
}

// One configuration store and translation client at a pace, against the stand-in.
struct Client
{
    Client(const TranslationStandIn &standIn, int pace)
    {
        config = std::make_unique<ConfigManager>(writeConfigIni(
            dir.path(), {{QStringLiteral("translationUrl"), standIn.url().toString()},
                         {QStringLiteral("caCertificates"), TestCertificates::instance().caFile()},
                         {QStringLiteral("translationRequestsPerSecond"), QString::number(pace)}}));
        manager = std::make_unique<TranslationManager>(config.get());
    }

    QTemporaryDir dir;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<TranslationManager> manager;
};

// What the stand-in saw, counted as requests come so that its record of them can be dropped
// (it would otherwise count in this process's memory).
struct Tally
{
    explicit Tally(TranslationStandIn *standIn)
    {
        QObject::connect(standIn, &TranslationStandIn::sig_RequestReceived, standIn, [this, standIn] {
            const TranslationStandIn::Request &r = standIn->requests().constLast();
            ++requests;
            if (lastArrivalNs > 0)
                shortestGapNs = qMin(shortestGapNs, r.arrivalNs - lastArrivalNs);
            lastArrivalNs = r.arrivalNs;
            if (r.errorCode == QLatin1String("54003"))
                ++rateLimited;
            else if (r.errorCode == QLatin1String("52001"))
                ++timeouts;
            standIn->clearRequests();
        });
    }
    void reset()
    {
        requests = rateLimited = timeouts = 0;
        lastArrivalNs = 0;
        shortestGapNs = std::numeric_limits<qint64>::max();
    }

    int requests = 0;
    int rateLimited = 0;
    int timeouts = 0;
    qint64 lastArrivalNs = 0;
    // Between two requests arriving one after the other.
    qint64 shortestGapNs = std::numeric_limits<qint64>::max();
};

void burst(TranslationStandIn *standIn, Tally *tally)
{
    const int sentences = envInt("TALVIK_BURST_SENTENCES", 3000);
    standIn->setRateLimit(100);
    standIn->setFailureShare(10, TranslationStandIn::Failure::Timeout);
    Client client(*standIn, 100);
    TranslationManager *manager = client.manager.get();
    int translated = 0;
    int failed = 0;
    qint64 lastNs = 0;
    QObject::connect(manager, &TranslationManager::sig_TranslationFinished, manager, [&] {
        ++translated;
        lastNs = steadyNs();
    });
    QObject::connect(manager, &TranslationManager::sig_TranslationFailed, manager, [&] {
        ++failed;
        lastNs = steadyNs();
    });

    // A first sentence sets up the connection, TLS and the network layer; it is not measured.
    manager->translate(QStringLiteral("预热"), kFrom, kTo);
    if (!runUntil([&] { return translated + failed == 1; }, 30000)) {
        std::printf("burst: the first sentence got no answer\n");
        return;
    }
    // Past the stand-in's window and the client's pace slot.
    runUntil([] { return false; }, 1100);
    translated = failed = 0;
    tally->reset();
    QCoreApplication::processEvents();
    const qint64 beforeKiB = residentKiB();

    // Evenly over one second, as a burst of recognition results arrives.
    const qint64 startNs = steadyNs();
    int queued = 0;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feed, &QTimer::timeout, manager, [&] {
        const qint64 due = qMin<qint64>(sentences, (steadyNs() - startNs) * sentences / 1000000000 + 1);
        while (queued < due)
            manager->translate(sentence("burst", queued++), kFrom, kTo);
        if (queued == sentences)
            feed.stop();
    });
    feed.start(2);
    int maxWaiting = 0;
    QObject::connect(manager, &TranslationManager::sig_QueueChanged, manager,
                     [&](int waiting, bool) { maxWaiting = qMax(maxWaiting, waiting); });
    const bool drained =
        runUntil([&] { return queued == sentences && translated + failed == sentences; }, 15 * 60 * 1000);
    QCoreApplication::processEvents();
    const qint64 afterKiB = residentKiB();

    std::printf("burst: %d sentences within 1 s, pace 100, stand-in allows 100/s, every 10th answered 52001, "
                "connections %s\n",
                sentences, qEnvironmentVariableIsSet("TALVIK_BURST_CLOSE") ? "closed" : "kept alive");
    std::printf("  drained:          %s in %.2f s (from the first sentence to the last answer)\n",
                drained ? "yes" : "NO", double(lastNs - startNs) / 1e9);
    std::printf("  translations:     %d\n  failures:         %d\n", translated, failed);
    std::printf("  requests sent:    %d (52001 answers %d, 54003 answers %d)\n", tally->requests,
                tally->timeouts, tally->rateLimited);
    std::printf("  most waiting:     %d\n", maxWaiting);
    std::printf("  resident memory:  %lld KiB before, %lld KiB after draining: %+.0f bytes per sentence\n",
                beforeKiB, afterKiB, double(afterKiB - beforeKiB) * 1024.0 / sentences);
    std::fflush(stdout);
    standIn->setRateLimit(0);
    standIn->setFailureShare(0, TranslationStandIn::Failure::Timeout);
}

void lecture(TranslationStandIn *standIn, Tally *tally)
{
    const int seconds = envInt("TALVIK_LECTURE_SECONDS", 60);
    standIn->setRateLimit(1);
    Client client(*standIn, ServiceSettings::kDefaultRequestsPerSecond);
    TranslationManager *manager = client.manager.get();
    QHash<QString, qint64> askedNs;
    std::vector<double> delaysMs;
    int failed = 0;
    QObject::connect(manager, &TranslationManager::sig_TranslationFinished, manager, [&](const QString &src) {
        delaysMs.push_back(double(steadyNs() - askedNs.value(src)) / 1e6);
    });
    QObject::connect(manager, &TranslationManager::sig_TranslationFailed, manager, [&] { ++failed; });
    // The stand-in's window starts empty.
    runUntil([] { return false; }, 1100);
    tally->reset();

    // Gaps of 2 s, with every fourth sentence 0.5 s after the one before.
    static const int kGapsMs[] = {2000, 2000, 2000, 500};
    int sent = 0;
    const qint64 startNs = steadyNs();
    qint64 nextNs = startNs;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feed, &QTimer::timeout, manager, [&] {
        const qint64 now = steadyNs();
        if (now < nextNs || now - startNs >= qint64(seconds) * 1000000000)
            return;
        const QString text = sentence("lecture", sent);
        askedNs.insert(text, now);
        manager->translate(text, kFrom, kTo);
        nextNs += qint64(kGapsMs[sent % 4]) * 1000000;
        ++sent;
    });
    feed.start(1);
    runUntil([&] { return steadyNs() - startNs >= qint64(seconds) * 1000000000; }, seconds * 1000 + 5000);
    feed.stop();
    runUntil([&] { return int(delaysMs.size()) + failed == sent; }, 120000);

    std::printf("lecture: %d sentences in %d s (every 2 s, every fourth 0.5 s after the one before), default "
                "pace %d against a stand-in allowing 1/s\n",
                sent, seconds, ServiceSettings::kDefaultRequestsPerSecond);
    std::printf("  sentence to translation: p50 %.0f ms, p95 %.0f ms, max %.0f ms\n",
                percentile(delaysMs, 0.5), percentile(delaysMs, 0.95), percentile(delaysMs, 1.0));
    std::printf("  translations %d, failures %d, requests sent %d, 54003 answers %d, shortest gap between "
                "arrivals %.1f ms\n",
                int(delaysMs.size()), failed, tally->requests, tally->rateLimited,
                double(tally->shortestGapNs) / 1e6);
    std::fflush(stdout);
    standIn->setRateLimit(0);
}

void queueCost(TranslationStandIn *standIn)
{
    // Nothing is answered, and at a pace of 1 the queue does not move while it is measured.
    standIn->setMode(TranslationStandIn::Mode::Never);
    std::printf("queue: translate() of a new sentence while others wait (pace 1, no answers)\n");
    std::printf("%9s %8s %12s %12s\n", "waiting", "repeats", "median ns", "p95 ns");
    Client client(*standIn, 1);
    int serial = 0;
    for (const int waiting : {10, 10000}) {
        const int repeats = waiting > 1000 ? 21 : 51;
        std::vector<qint64> costs;
        int measuredAt = -1;
        for (int r = 0; r < repeats; ++r) {
            // A client of its own each time, whose first request has just gone out.
            client.manager.reset();
            client.manager = std::make_unique<TranslationManager>(client.config.get());
            TranslationManager *manager = client.manager.get();
            // The first goes out at once; the rest wait.
            while (manager->waitingCount() < waiting)
                manager->translate(sentence("queue", serial++), kFrom, kTo);
            measuredAt = manager->waitingCount();
            const QString text = sentence("queue", serial++);
            QElapsedTimer clock;
            clock.start();
            manager->translate(text, kFrom, kTo);
            costs.push_back(clock.nsecsElapsed());
            QCoreApplication::processEvents();
        }
        std::printf("%9d %8d %12lld %12lld\n", measuredAt, repeats, percentile(costs, 0.5),
                    percentile(costs, 0.95));
        std::fflush(stdout);
        standIn->clearRequests();
    }
    standIn->setMode(TranslationStandIn::Mode::Success);
}

} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("talvik.*.debug=false\ntalvik.*.warning=false"));
    QStringList parts = app.arguments().mid(1);
    if (parts.isEmpty())
        parts = QStringList{QStringLiteral("burst"), QStringLiteral("lecture"), QStringLiteral("queue")};

    if (!TestCertificates::instance().isValid())
        return fail("openssl could not make the test certificates");
    // The configuration store looks for microphones; none are needed here.
    PulseAudioServer sound;
    if (!sound.startUnreachable())
        return fail("no private sound set-up");
    TranslationStandIn standIn;
    if (!standIn.listen())
        return fail("the stand-in cannot listen");
    standIn.setKeepAlive(!qEnvironmentVariableIsSet("TALVIK_BURST_CLOSE"));
    Tally tally(&standIn);

    for (const QString &part : qAsConst(parts)) {
        if (part == QLatin1String("burst"))
            burst(&standIn, &tally);
        else if (part == QLatin1String("lecture"))
            lecture(&standIn, &tally);
        else if (part == QLatin1String("queue"))
            queueCost(&standIn);
        else
            return fail("unknown part; use burst, lecture or queue");
    }
    return 0;
}
