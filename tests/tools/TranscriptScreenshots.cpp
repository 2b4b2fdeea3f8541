// Draws the Transcripts window over a transcripts file of a few sessions, and writes the newest
// session as SRT beside the pictures, for the README; tools/screenshots.sh runs it.
//
//   build/bin/TranscriptScreenshots <folder> [zh|en]

#include "PictureTool.h"
#include "TestEnvironment.h"
#include "TranscriptExport.h"
#include "TranscriptStore.h"
#include "TranscriptsWindow.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <cstdio>

namespace {

// One finished sentence and its translation, both as UTF-8 literals; record() turns them into
// QStrings.
struct Line
{
    const char *text;
    const char *translation;
};

// One session of the given sentences, a few seconds apart.
void record(TranscriptStore &store, const QString &microphone, const QVector<Line> &lines)
{
    // Each call makes exactly one session: it opens it, adds every line in order and closes it, so
    // the two calls in main give two separate sessions.
    store.startSession(microphone);
    // Times count from now in UTC, one sentence every 3 s; each is first heard 0.4 s and finished
    // 2.6 s into its slot, so the second sentence runs from start + 3.4 s to start + 5.6 s.
    QDateTime at = QDateTime::currentDateTimeUtc();
    int sequence = 0;
    for (const Line &line : lines) {
        TranscriptSentence sentence;
        // Sequence numbers restart at 1 in every session.
        sentence.sequence = ++sequence;
        sentence.firstHeard = at.addMSecs(400);
        sentence.finalAt = at.addMSecs(2600);
        sentence.text = QString::fromUtf8(line.text);
        sentence.translation = QString::fromUtf8(line.translation);
        sentence.from = QStringLiteral("zh");
        sentence.to = QStringLiteral("en");
        store.addSentence(sentence);
        at = at.addSecs(3);
    }
    store.endSession();
}

} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QApplication app(argc, argv);
    QTranslator translator;
    QString folder;
    QString language;
    if (!setUpPictureTool("TranscriptScreenshots", translator, &folder, &language))
        return 2;

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("transcripts.sqlite"));
    {
        TranscriptStore store(file);
        record(
            store, QStringLiteral("USB Microphone"),
            {{"今天我们讨论机器学习的基本概念。", "Today we discuss the basic concepts of machine learning."},
             {"首先，什么是监督学习？", "First, what is supervised learning?"}});
        record(store, QStringLiteral("USB Microphone"),
               {{"上节课我们讲了线性回归。", "Last time we covered linear regression."},
                {"今天看一个分类的例子。", "Today we look at a classification example."},
                {"请大家打开讲义第三页。", "Please open the handout at page three."}});
        // Everything must be written out before the window reads the file; if flush reports
        // failure, the store's problem text is printed and the tool exits with 1.
        if (!store.flush(5000)) {
            std::fprintf(stderr, "cannot write the transcripts: %s\n", qUtf8Printable(store.problem()));
            return 1;
        }
    }

    TranscriptsWindow window(file);
    window.resize(760, 300);
    window.show();
    // Gives the window time to load the sessions and lay itself out before it is grabbed.
    QTest::qWait(100);
    const QString picture = QDir(folder).filePath(QStringLiteral("transcripts-window-%1.png").arg(language));
    if (!savePicture(window.grab().toImage(), picture))
        return 1;

    // The newest session as a user would export it.
    const QVector<TranscriptSession> sessions = TranscriptStore::listSessions(file);
    Transcript transcript;
    QString error;
    const QString srt = QDir(folder).filePath(QStringLiteral("transcript-sample.srt"));
    // Short-circuits in order: no sessions, a failed read or a failed write all end in the same
    // message. With no sessions, error is still empty.
    if (sessions.isEmpty() || !TranscriptStore::readSession(file, sessions.last().id, &transcript, &error) ||
        !TranscriptExport::writeFile(srt, transcript, TranscriptExport::Format::Srt, &error)) {
        std::fprintf(stderr, "cannot export: %s\n", qUtf8Printable(error));
        return 1;
    }
    // The SRT's path goes to stdout so the calling script can find it.
    std::printf("%s\n", qUtf8Printable(srt));
    return 0;
}
