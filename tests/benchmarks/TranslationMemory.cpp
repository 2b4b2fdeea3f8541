// Prints what the translation client keeps in memory as requests go by: resident memory after
// every few hundred requests to a local HTTPS stand-in of the translation service that closes the
// connection after each answer (as a web server under load may), one request at a time, as a
// lecture's sentences arrive.
//
//   build/bin/TranslationMemory [requests]      (default 2000)

#include "ConfigManager.h"
#include "PipelineFixture.h"
#include "ProcessSample.h"
#include "PulseAudioServer.h"
#include "TestCertificates.h"
#include "TestEnvironment.h"
#include "TranslationManager.h"
#include "TranslationStandIn.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

int fail(const char *why)
{
    std::fprintf(stderr, "TranslationMemory: %s\n", why);
    return 1;
}

// Resident memory of this process in KiB.
qint64 residentKiB()
{
    return ProcessSample::read(QCoreApplication::applicationPid()).rssKiB;
}

} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    const int requests = qMax(400, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000);
    QLoggingCategory::setFilterRules(QStringLiteral("talvik.*.debug=false"));

    if (!TestCertificates::instance().isValid())
        return fail("openssl could not make the test certificates");
    // The configuration store looks for microphones; none are needed here.
    PulseAudioServer sound;
    if (!sound.startUnreachable())
        return fail("no private sound set-up");
    TranslationStandIn standIn;
    if (!standIn.listen())
        return fail("the stand-in cannot listen");
    QTemporaryDir dir;
    ConfigManager config(writeConfigIni(
        dir.path(), {{QStringLiteral("translationUrl"), standIn.url().toString()},
                     {QStringLiteral("caCertificates"), TestCertificates::instance().caFile()}}));
    config.setTranslationLanguage(QStringLiteral("zh"), QStringLiteral("en"));
    TranslationManager manager(&config);

    int answered = 0;
    int failed = 0;
    QEventLoop loop;
    QObject::connect(&manager, &TranslationManager::sig_TranslationFinished, &loop, [&] {
        ++answered;
        loop.quit();
    });
    QObject::connect(&manager, &TranslationManager::sig_TranslationFailed, &loop, [&] {
        ++failed;
        loop.quit();
    });

    std::printf("%9s %12s %14s\n", "requests", "resident KiB", "KiB / request");
    const qint64 startKiB = residentKiB();
    qint64 lastKiB = startKiB;
    qint64 at100KiB = startKiB;
    int lastCount = 0;
    for (int i = 1; i <= requests; ++i) {
        manager.translate(QStringLiteral("第%1句：我们今天讨论的是翻译。").arg(i));
        loop.exec();
        // Only the client's memory is of interest, not the stand-in's record of the requests.
        standIn.clearRequests();
        // The client's own deferred clean-up runs before memory is read.
        QCoreApplication::processEvents();
        if (i == 100 || i % 200 == 0 || i == requests) {
            const qint64 now = residentKiB();
            std::printf("%9d %12lld %14.2f\n", i, now, double(now - lastKiB) / (i - lastCount));
            std::fflush(stdout);
            lastKiB = now;
            lastCount = i;
            if (i == 100)
                at100KiB = now;
        }
    }
    std::printf("answered %d, failed %d; from request 100 to %d: %.2f KiB per request\n", answered, failed,
                requests, double(lastKiB - at100KiB) / (requests - 100));
    return failed == 0 ? 0 : 1;
}
