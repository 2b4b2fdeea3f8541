// Prints what storing a final sentence and, later, its translation costs the GUI thread (the two
// calls that hand them to the transcript store's writer), median and 99th percentile, while the
// session holds 10 and 10,000 sentences. The writer commits on its own thread meanwhile; the
// sentences come 1 ms apart, faster than any speaker.
//
//   build/bin/TranscriptStoreCost [samples]      (default 2000)

#include "TranscriptStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

TranscriptSentence makeSentence(int sequence)
{
    TranscriptSentence sentence;
    sentence.sequence = sequence;
    sentence.firstHeard = QDateTime::currentDateTimeUtc();
    sentence.finalAt = sentence.firstHeard.addMSecs(1500);
    sentence.text =
        QStringLiteral("这是第 %1 句话，大约和课堂上的一句话一样长，带着一些标点。").arg(sequence);
    sentence.from = QStringLiteral("zh");
    sentence.to = QStringLiteral("en");
    return sentence;
}

void measure(const QString &folder, int inSession, int samples)
{
    TranscriptStore store(QDir(folder).filePath(QStringLiteral("transcripts-%1.sqlite").arg(inSession)));
    store.startSession(QStringLiteral("benchmark"));
    for (int i = 1; i <= inSession; ++i) {
        store.addSentence(makeSentence(i));
        store.setTranslation(i, QStringLiteral("Sentence %1, about as long as one said in a lecture.").arg(i),
                             false);
    }
    store.flush(60000);
    QVector<qint64> costs;
    costs.reserve(samples);
    QElapsedTimer timer;
    for (int i = inSession + 1; i <= inSession + samples; ++i) {
        const TranscriptSentence sentence = makeSentence(i);
        const QString translation = QStringLiteral("Sentence %1, translated.").arg(i);
        timer.start();
        store.addSentence(sentence);
        store.setTranslation(i, translation, false);
        costs.append(timer.nsecsElapsed());
        QThread::msleep(1);
    }
    const bool saved = store.flush(60000);
    std::sort(costs.begin(), costs.end());
    const auto at = [&](double share) {
        return costs.at(std::min<int>(costs.size() - 1, int(costs.size() * share)));
    };
    std::printf("%6d sentences in the session: addSentence + setTranslation median %.1f us, p99 %.1f us, "
                "max %.1f us (%d samples%s)\n",
                inSession, at(0.5) / 1000.0, at(0.99) / 1000.0, costs.last() / 1000.0, samples,
                saved ? "" : ", NOT all committed");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int samples = argc > 1 ? QByteArray(argv[1]).toInt() : 2000;
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    measure(folder.path(), 10, samples);
    measure(folder.path(), 10000, samples);
    return 0;
}
