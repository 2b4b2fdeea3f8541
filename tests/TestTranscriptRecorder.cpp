/*
 * Drives a recognizer through RecognitionRig with a TranscriptStore attached, then checks what
 * reaches the transcripts file. RecorderRig builds the store after create(), gives the recognizer
 * a pointer it does not own, and reads sessions back through TranscriptStore's static readers by
 * file path. Each test sends partial and final results over rig.recognition and waits on rig.model
 * until each sentence's status settles. It then flushes the store before reading, because the
 * readers look only at the file. initTestCase starts the sound server unreachable for all tests,
 * and the status test relies on that.
 */
#include "PulseAudioServer.h"
#include "RecognitionRig.h"
#include "ServiceStatus.h"
#include "TestMain.h"
#include "TranscriptStore.h"

#include <QFile>
#include <memory>

namespace {

// A recognizer on the stand-ins whose run is kept in a transcripts file of its own.
class RecorderRig : public RecognitionRig
{
public:
    // create() comes first because the recognizer is used right after it. The rig owns the store
    // and the recognizer only holds its pointer.
    void createWithStore(const QString &storePath)
    {
        create();
        store = std::make_unique<TranscriptStore>(storePath);
        recognizer->setTranscriptStore(store.get());
        recognizer->setReconnectDelays(100, 800, 30000, 300);
    }
    // This class's members are destroyed before RecognitionRig's. Without this reset, the store
    // would be deleted while the base's recognizer still pointed at it.
    ~RecorderRig()
    {
        // The recognizer reports into the store until it goes.
        recognizer.reset();
    }

    // A negative index means the store's current session. Any other value indexes the list that
    // listSessions returns. If the file has no sessions, an empty Transcript comes back.
    Transcript read(int session = -1)
    {
        const QVector<TranscriptSession> sessions = TranscriptStore::listSessions(store->filePath());
        Transcript transcript;
        if (!sessions.isEmpty()) {
            const qint64 id = session < 0 ? store->currentSessionId() : sessions.at(session).id;
            TranscriptStore::readSession(store->filePath(), id, &transcript);
        }
        return transcript;
    }

    std::unique_ptr<TranscriptStore> store;
};

} // namespace

// The run's sentences as the transcript store receives them from the recognizer: what a user
// later exports.
class TestTranscriptRecorder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sentencesAndTranslationsAreKept();
    void notKeptWhileSwitchedOff();
    void unwritableFileShowsInTheStatus();

private:
    PulseAudioServer m_Sound;
};

void TestTranscriptRecorder::initTestCase()
{
    // unwritableFileShowsInTheStatus counts on the SoundServerMissing status that this unreachable
    // server leads to.
    QVERIFY2(m_Sound.startUnreachable(), qPrintable(m_Sound.errorString()));
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
}

void TestTranscriptRecorder::sentencesAndTranslationsAreKept()
{
    RecorderRig rig;
    QVERIFY(rig.listen());
    rig.translation.setTranslation(QStringLiteral("你好。"), QStringLiteral("Hello."));
    rig.createWithStore(rig.dir.filePath(QStringLiteral("transcripts.sqlite")));
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);

    // A sentence heard in parts, then final and translated.
    QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("你")));
    // The check on firstHeard and finalAt below measures this 300 ms gap. It must come out at 250
    // ms or more, which leaves 50 ms of timer slack.
    QTest::qWait(300);
    QVERIFY(rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), QStringLiteral("你好。")));
    // One whose translation fails for good.
    QTRY_COMPARE_WITH_TIMEOUT(rig.model.count(), 1, 20000);
    // Waiting for Translated before changing the mode keeps the error body away from the first
    // sentence's translation.
    QTRY_COMPARE_WITH_TIMEOUT(rig.model.at(0).status, int(Translated), 20000);
    rig.translation.setMode(TranslationStandIn::Mode::Custom);
    rig.translation.setCustomBody(R"({"error_code":"54001","error_msg":"Invalid Sign"})");
    // With the error body in place, this sentence ends as TranslateFailed. The store keeps it with
    // an empty translation and translationFailed set.
    QVERIFY(rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), QStringLiteral("没有翻译。")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.model.count(), 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.model.at(1).status, int(TranslateFailed), 20000);
    // Half a sentence when the connection drops: kept too.
    rig.translation.setMode(TranslationStandIn::Mode::Success);
    QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("说到一半")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.model.count(), 3, 20000);
    // Dropping the connection while only a partial is out still turns that partial into a
    // sentence. It reaches Translated and is stored with the default translation.
    rig.recognition.dropConnection();
    QTRY_COMPARE_WITH_TIMEOUT(rig.model.at(2).status, int(Translated), 20000);

    // Sentences are read from the file, so they must be flushed there first, with a 5000 ms limit.
    QVERIFY(rig.store->flush(5000));
    const Transcript transcript = rig.read();
    QCOMPARE(transcript.sentences.size(), 3);
    const TranscriptSentence &first = transcript.sentences.at(0);
    QCOMPARE(first.sequence, 1);
    QCOMPARE(first.text, QStringLiteral("你好。"));
    QCOMPARE(first.translation, QStringLiteral("Hello."));
    QVERIFY(!first.translationFailed);
    QCOMPARE(first.from, QStringLiteral("zh"));
    QCOMPARE(first.to, QStringLiteral("en"));
    QVERIFY(first.firstHeard.isValid());
    // firstHeard is stamped at MID_TEXT and finalAt at FIN_TEXT about 300 ms later, so this lands
    // near 300.
    const qint64 heardToFinal = first.firstHeard.msecsTo(first.finalAt);
    QVERIFY2(heardToFinal >= 250 && heardToFinal < 5000, qPrintable(QString::number(heardToFinal)));
    const TranscriptSentence &second = transcript.sentences.at(1);
    QCOMPARE(second.text, QStringLiteral("没有翻译。"));
    QVERIFY(second.translationFailed);
    QVERIFY(second.translation.isEmpty());
    // A final result without partial results before it was never heard in parts.
    QVERIFY(!second.firstHeard.isValid());
    QCOMPARE(transcript.sentences.at(2).text, QStringLiteral("说到一半"));
    QCOMPARE(transcript.sentences.at(2).translation,
             TranslationStandIn::defaultTranslation(QStringLiteral("说到一半"), QStringLiteral("en")));
    QVERIFY(transcript.session.pairs.contains(QStringLiteral("zh-en")));
}

void TestTranscriptRecorder::notKeptWhileSwitchedOff()
{
    RecorderRig rig;
    QVERIFY(rig.listen());
    rig.createWithStore(rig.dir.filePath(QStringLiteral("transcripts.sqlite")));
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    QVERIFY(rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), QStringLiteral("第一句。")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.model.count(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.model.at(0).status, int(Translated), 20000);

    // Turning keeping off detaches the store at once, as the next check shows without waiting.
    // 不记录。 is still shown and translated, but it is not stored.
    rig.config->setKeepTranscripts(false);
    QVERIFY(!rig.recognizer->transcriptStore());
    QVERIFY(rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), QStringLiteral("不记录。")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.model.count(), 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.model.at(1).status, int(Translated), 20000);

    // Switched on again: a new session.
    rig.config->setKeepTranscripts(true);
    // This sentence goes into a second session in the same file.
    QVERIFY(rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), QStringLiteral("又记录了。")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.model.count(), 3, 20000);
    QVERIFY(rig.store->flush(5000));

    const QVector<TranscriptSession> sessions = TranscriptStore::listSessions(rig.store->filePath());
    QCOMPARE(sessions.size(), 2);
    QStringList texts;
    // Texts from both sessions are pooled and sorted, so the check does not depend on session
    // order. 不记录。 must be absent.
    for (int i = 0; i < sessions.size(); ++i) {
        for (const TranscriptSentence &s : rig.read(i).sentences)
            texts << s.text;
    }
    texts.sort();
    QCOMPARE(texts, (QStringList{QStringLiteral("又记录了。"), QStringLiteral("第一句。")}));
}

void TestTranscriptRecorder::unwritableFileShowsInTheStatus()
{
    // The transcripts file's folder is a regular file: captions go on, the status says the
    // transcript is not being saved.
    RecorderRig rig;
    QVERIFY(rig.listen());
    // A regular file stands where the store's folder should be, so transcripts.sqlite cannot be
    // created under it.
    const QString notAFolder = rig.dir.filePath(QStringLiteral("not-a-folder"));
    QFile file(notAFolder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    rig.createWithStore(notAFolder + QStringLiteral("/transcripts.sqlite"));
    rig.store->setRetryInterval(100);
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    QVERIFY(rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), QStringLiteral("照常显示。")));
    // The caption still reaches the model even though nothing can be stored.
    QTRY_COMPARE_WITH_TIMEOUT(rig.model.count(), 1, 20000);
    // There is no sound server here, which the status puts first: it is set aside.
    QTRY_COMPARE_WITH_TIMEOUT(rig.recognizer->status()->report().kind,
                              ServiceStatus::Kind::SoundServerMissing, 20000);
    // Marking the microphone as working clears the sound-server problem, so TranscriptNotSaved can
    // show through.
    rig.recognizer->status()->setMicrophoneOk();
    QTRY_COMPARE_WITH_TIMEOUT(rig.recognizer->status()->report().kind,
                              ServiceStatus::Kind::TranscriptNotSaved, 20000);
    QVERIFY(!rig.recognizer->status()->report().detail.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(rig.model.at(0).status, int(Translated), 20000);
}

TALVIK_TEST_MAIN(TestTranscriptRecorder)
#include "TestTranscriptRecorder.moc"
