// The real program with the recognition providers other than the first, against stand-ins of a
// Vosk server and of Deepgram's live API, with a virtual microphone: captions and their
// translations appear and reach the transcript; a drop mid-sentence keeps the half sentence and
// loses no audio; a Vosk server stopped and started again is found again; a refused Deepgram key
// shows "account refused" and is asked again only at the refused pace; a Deepgram stream is kept
// open by KeepAlive while the microphone delivers nothing.
#include "DeepgramStandIn.h"
#include "ProgramRig.h"
#include "RecognitionConnection.h"
#include "StandInConfig.h"
#include "TestMain.h"
#include "TranscriptStore.h"
#include "VirtualMicrophone.h"
#include "VoskStandIn.h"

#include <QDir>
#include <QFileInfo>
#include <QUrlQuery>

namespace {

const QString kMic = QStringLiteral("provider_mic");
const QString kDeepgramKey = QStringLiteral("dg-test-key-0001");
constexpr qint64 kNsPerMs = 1000000;
constexpr int kBytesPerMs = 32; // 16 kHz mono s16le

QString transcriptsPath()
{
    return QFileInfo(programConfigPath(qEnvironmentVariable("XDG_DATA_HOME")))
        .dir()
        .filePath(QStringLiteral("transcripts.sqlite"));
}

// The sentences of the newest session in the program's transcripts file.
QVector<TranscriptSentence> lastSession()
{
    QString error;
    const QVector<TranscriptSession> sessions = TranscriptStore::listSessions(transcriptsPath(), &error);
    qint64 newest = 0;
    for (const TranscriptSession &session : sessions)
        newest = qMax(newest, session.id);
    Transcript transcript;
    if (newest == 0 || !TranscriptStore::readSession(transcriptsPath(), newest, &transcript, &error))
        return {};
    return transcript.sentences;
}

const QMap<QString, QString> kGeneral{{QStringLiteral("useDevName"), kMic},
                                      {QStringLiteral("Translation_From"), QStringLiteral("zh")},
                                      {QStringLiteral("Translation_To"), QStringLiteral("en")}};

} // namespace

class TestProgramRecognitionProviders : public QObject
{
    Q_OBJECT

private slots:
    void voskCaptionsTranslationsTranscript();
    void voskDropMidSentence();
    void voskServerStoppedAndStartedAgain();
    void deepgramCaptionsTranslationsTranscript();
    void deepgramRefusedKey();
    void deepgramQuietMicrophoneKeptOpen();

private:
    // Sound, a microphone (silent until told, or delivering nothing), the stand-ins.
    void startRig(ProgramRig &rig, std::unique_ptr<VirtualMicrophone> &microphone, bool delivers);
};

void TestProgramRecognitionProviders::startRig(ProgramRig &rig,
                                               std::unique_ptr<VirtualMicrophone> &microphone, bool delivers)
{
    QVERIFY2(rig.startSound({kMic}), qPrintable(rig.error()));
    microphone = std::make_unique<VirtualMicrophone>(rig.sound().fifoPath(kMic));
    microphone->setFillSilence(delivers);
    QVERIFY2(microphone->start(), qPrintable(microphone->errorString()));
    if (delivers)
        microphone->play(VirtualMicrophone::tone(440, 600000));
    QVERIFY2(rig.startServices(), qPrintable(rig.error()));
    rig.translation.setTranslation(QStringLiteral("今天我们讲量子力学"),
                                   QStringLiteral("Today we discuss quantum mechanics"));
    rig.translation.setTranslation(QStringLiteral("大家好"), QStringLiteral("Hello everyone"));
}

void TestProgramRecognitionProviders::voskCaptionsTranslationsTranscript()
{
    ProgramRig rig;
    std::unique_ptr<VirtualMicrophone> microphone;
    startRig(rig, microphone, true);
    VoskStandIn vosk;
    QVERIFY(vosk.listen(false));
    QVERIFY(rig.writeConfigWithService({{QStringLiteral("recognitionProvider"), QStringLiteral("vosk")},
                                        {QStringLiteral("voskUrl"), vosk.url().toString()}},
                                       kGeneral));
    QVERIFY2(rig.startProgram(), qPrintable(rig.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(vosk.connections().size() == 1 && vosk.connections().at(0).frames > 50,
                              qPrintable(rig.tail()), 30000);
    QCOMPARE(vosk.connections().at(0).sampleRate, 16000.0);

    vosk.setPartial(QStringLiteral("今天 我们 讲"));
    QVERIFY2(rig.waitFor(QStringLiteral("parseResult:"), QStringLiteral("今天 我们 讲")) >= 0,
             qPrintable(rig.tail()));
    vosk.endSentence(QStringLiteral("今天 我们 讲 量子 力学"));
    // Shown and translated without the spaces between Chinese words.
    QVERIFY2(rig.waitFor(QStringLiteral("translationFinished:"),
                         QStringLiteral("Today we discuss quantum mechanics")) >= 0,
             qPrintable(rig.tail()));
    // The unchanged partials (one an audio frame) are not passed on.
    QVERIFY(rig.count(QStringLiteral("parseResult:"), QStringLiteral("今天 我们 讲\"")) <= 1);
    QVERIFY(vosk.connections().at(0).sent.size() > 20);
    QVERIFY2(rig.closeWithButton(), qPrintable(rig.error()));
    // The stream was ended with {"eof" : 1}.
    QTRY_VERIFY_WITH_TIMEOUT(vosk.connections().at(0).eofReceived, 5000);
    QCOMPARE(vosk.badConnections(), 0);

    const QVector<TranscriptSentence> sentences = lastSession();
    QCOMPARE(sentences.size(), 1);
    QCOMPARE(sentences.at(0).text, QStringLiteral("今天我们讲量子力学"));
    QCOMPARE(sentences.at(0).translation, QStringLiteral("Today we discuss quantum mechanics"));
}

void TestProgramRecognitionProviders::voskDropMidSentence()
{
    ProgramRig rig;
    std::unique_ptr<VirtualMicrophone> microphone;
    startRig(rig, microphone, true);
    VoskStandIn vosk;
    QVERIFY(vosk.listen(false));
    QVERIFY(rig.writeConfigWithService({{QStringLiteral("recognitionProvider"), QStringLiteral("vosk")},
                                        {QStringLiteral("voskUrl"), vosk.url().toString()}},
                                       kGeneral));
    QVERIFY2(rig.startProgram(), qPrintable(rig.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(vosk.connections().size() == 1 && vosk.connections().at(0).frames > 100,
                              qPrintable(rig.tail()), 30000);
    vosk.setPartial(QStringLiteral("大家 好"));
    QVERIFY2(rig.waitFor(QStringLiteral("parseResult:"), QStringLiteral("大家 好")) >= 0,
             qPrintable(rig.tail()));

    // The server drops the stream mid-sentence: the half sentence is kept and translated.
    vosk.dropConnection();
    QVERIFY2(rig.waitFor(QStringLiteral("connection ended mid-sentence, kept:"), QStringLiteral("大家好")) >=
                 0,
             qPrintable(rig.tail()));
    QVERIFY2(rig.waitFor(QStringLiteral("translationFinished:"), QStringLiteral("Hello everyone")) >= 0,
             qPrintable(rig.tail()));
    // The next stream catches up: after it, all the audio since the first frame is there, bar
    // what was in flight at the drop.
    vosk.setPartial(QString());
    QTRY_VERIFY2_WITH_TIMEOUT(vosk.connections().size() == 2 && vosk.connections().at(1).frames > 200,
                              qPrintable(rig.tail()), 30000);
    QVERIFY2(rig.waitFor(QStringLiteral("catching up:"), QStringLiteral("false")) >= 0,
             qPrintable(rig.tail()));
    QTest::qWait(300);
    // Everything the microphone heard since the drop went on the second stream, once: the outage
    // caught up and the live audio behind it (the first stream's start-up is left aside: the
    // sound server hands over what its pipe held when recording starts).
    const qint64 sinceDropMs = (VoskStandIn::nowNs() - vosk.connections().at(0).closedNs) / kNsPerMs;
    const qint64 secondMs = vosk.connections().at(1).audio.size() / kBytesPerMs;
    qInfo("vosk drop mid-sentence: %lld ms of audio on the next stream over %lld ms since the drop", secondMs,
          sinceDropMs);
    // What was in flight at the drop and the microphone's latency, either way: well under the
    // outage (at least the program's 500 ms reconnection delay).
    QVERIFY2(qAbs(sinceDropMs - secondMs) < 300,
             qPrintable(QStringLiteral("%1 ms of audio over %2 ms").arg(secondMs).arg(sinceDropMs)));
    QVERIFY(rig.count(QStringLiteral("catching up:"), QStringLiteral("true")) >= 1);
    QCOMPARE(vosk.badConnections(), 0);
    QVERIFY2(rig.closeWithButton(), qPrintable(rig.error()));
}

void TestProgramRecognitionProviders::voskServerStoppedAndStartedAgain()
{
    ProgramRig rig;
    std::unique_ptr<VirtualMicrophone> microphone;
    startRig(rig, microphone, true);
    VoskStandIn vosk;
    QVERIFY(vosk.listen(false));
    const quint16 port = quint16(vosk.url().port());
    QVERIFY(rig.writeConfigWithService({{QStringLiteral("recognitionProvider"), QStringLiteral("vosk")},
                                        {QStringLiteral("voskUrl"), vosk.url().toString()}},
                                       kGeneral));
    QVERIFY2(rig.startProgram(), qPrintable(rig.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(vosk.connections().size() == 1 && vosk.connections().at(0).frames > 50,
                              qPrintable(rig.tail()), 30000);
    const qint64 stoppedMs = ProgramRig::nowMs();
    vosk.stop();
    // Refused while it is away, at the doubling pace from 500 ms; the status says so.
    QVERIFY2(rig.waitFor(QStringLiteral("reconnecting in"), QStringLiteral("1000 ms")) >= 0,
             qPrintable(rig.tail()));
    QVERIFY(rig.find(QStringLiteral("reconnecting in"), QStringLiteral("500 ms")) >= 0);
    QVERIFY(rig.find(QStringLiteral("status:"), QStringLiteral("ServiceStatus::Kind::Reconnecting")) >= 0);
    QTest::qWait(2000);
    QVERIFY(vosk.listen(false, port));
    const qint64 backMs = ProgramRig::nowMs();
    QTRY_VERIFY2_WITH_TIMEOUT(vosk.connections().size() == 2 && vosk.connections().at(1).frames > 50,
                              qPrintable(rig.tail()), 30000);
    // Found again at the next attempt: at most the cap of the doubling since it came back.
    QVERIFY(vosk.connections().at(1).openedNs / kNsPerMs - backMs < 4500);
    QVERIFY(vosk.connections().at(1).openedNs / kNsPerMs - stoppedMs >=
            RecognitionConnection::kReconnectDelayMs);
    vosk.endSentence(QStringLiteral("大家 好"));
    QVERIFY2(rig.waitFor(QStringLiteral("translationFinished:"), QStringLiteral("Hello everyone")) >= 0,
             qPrintable(rig.tail()));
    QCOMPARE(vosk.badConnections(), 0);
    QVERIFY2(rig.closeWithButton(), qPrintable(rig.error()));
}

void TestProgramRecognitionProviders::deepgramCaptionsTranslationsTranscript()
{
    ProgramRig rig;
    std::unique_ptr<VirtualMicrophone> microphone;
    startRig(rig, microphone, true);
    DeepgramStandIn deepgram;
    QVERIFY(deepgram.listen());
    QVERIFY(rig.writeConfigWithService({{QStringLiteral("recognitionProvider"), QStringLiteral("deepgram")},
                                        {QStringLiteral("deepgramUrl"), deepgram.url().toString()},
                                        {QStringLiteral("deepgramKey"), kDeepgramKey}},
                                       kGeneral));
    QVERIFY2(rig.startProgram(), qPrintable(rig.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(deepgram.connections().size() == 1 && deepgram.connections().at(0).frames > 50,
                              qPrintable(rig.tail()), 30000);
    QCOMPARE(QUrlQuery(deepgram.handshakes().at(0).url).queryItemValue(QStringLiteral("language")),
             QStringLiteral("zh-CN"));
    QVERIFY(deepgram.sendResults(QStringLiteral("今天 我们"), false, false));
    QVERIFY(deepgram.sendResults(QStringLiteral("今天 我们 讲"), true, false));
    QVERIFY(deepgram.sendResults(QStringLiteral("量子 力学"), true, true));
    QVERIFY2(rig.waitFor(QStringLiteral("translationFinished:"),
                         QStringLiteral("Today we discuss quantum mechanics")) >= 0,
             qPrintable(rig.tail()));
    QVERIFY(deepgram.sendResults(QStringLiteral("大家"), true, false));
    QVERIFY(deepgram.sendResults(QStringLiteral("好"), true, false));
    QVERIFY(deepgram.sendUtteranceEnd());
    QVERIFY2(rig.waitFor(QStringLiteral("translationFinished:"), QStringLiteral("Hello everyone")) >= 0,
             qPrintable(rig.tail()));
    QVERIFY2(rig.closeWithButton(), qPrintable(rig.error()));
    QTRY_VERIFY_WITH_TIMEOUT(deepgram.connections().at(0).closeStreamReceived, 5000);

    const QVector<TranscriptSentence> sentences = lastSession();
    QCOMPARE(sentences.size(), 2);
    QCOMPARE(sentences.at(0).text, QStringLiteral("今天我们讲量子力学"));
    QCOMPARE(sentences.at(1).text, QStringLiteral("大家好"));
    QCOMPARE(sentences.at(1).translation, QStringLiteral("Hello everyone"));
}

void TestProgramRecognitionProviders::deepgramRefusedKey()
{
    ProgramRig rig;
    std::unique_ptr<VirtualMicrophone> microphone;
    startRig(rig, microphone, true);
    DeepgramStandIn deepgram;
    QVERIFY(deepgram.listen());
    QVERIFY(rig.writeConfigWithService({{QStringLiteral("recognitionProvider"), QStringLiteral("deepgram")},
                                        {QStringLiteral("deepgramUrl"), deepgram.url().toString()},
                                        {QStringLiteral("deepgramKey"), QStringLiteral("dg-not-this-one")}},
                                       kGeneral));
    QVERIFY2(rig.startProgram(), qPrintable(rig.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(deepgram.handshakes().size() >= 1, qPrintable(rig.tail()), 30000);
    QCOMPARE(deepgram.handshakes().at(0).status, 401);
    QCOMPARE(deepgram.handshakes().at(0).authorization, QByteArray("Token dg-not-this-one"));
    const int refused = rig.waitFor(QStringLiteral("status:"),
                                    QStringLiteral("ServiceStatus::Kind::RecognitionAccountRefused"));
    QVERIFY2(refused >= 0, qPrintable(rig.tail()));
    // The status quotes the service's code.
    QVERIFY2(rig.log().at(refused).message.contains(QStringLiteral("401")),
             qPrintable(rig.log().at(refused).message));
    // Asked again only at the refused pace.
    QTRY_VERIFY2_WITH_TIMEOUT(deepgram.handshakes().size() >= 2, qPrintable(rig.tail()),
                              RecognitionConnection::kRefusedReconnectDelayMs + 15000);
    const qint64 gapMs = (deepgram.handshakes().at(1).atNs - deepgram.handshakes().at(0).atNs) / kNsPerMs;
    qInfo("deepgram refused key: asked again after %lld ms", gapMs);
    QVERIFY2(gapMs >= RecognitionConnection::kRefusedReconnectDelayMs - 50,
             qPrintable(QString::number(gapMs)));
    QVERIFY(deepgram.connections().isEmpty());
    QVERIFY2(rig.closeWithButton(), qPrintable(rig.error()));
}

void TestProgramRecognitionProviders::deepgramQuietMicrophoneKeptOpen()
{
    ProgramRig rig;
    std::unique_ptr<VirtualMicrophone> microphone;
    // The microphone delivers nothing at all.
    startRig(rig, microphone, false);
    DeepgramStandIn deepgram;
    QVERIFY(deepgram.listen());
    QVERIFY(rig.writeConfigWithService({{QStringLiteral("recognitionProvider"), QStringLiteral("deepgram")},
                                        {QStringLiteral("deepgramUrl"), deepgram.url().toString()},
                                        {QStringLiteral("deepgramKey"), kDeepgramKey}},
                                       kGeneral));
    QVERIFY2(rig.startProgram(), qPrintable(rig.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(deepgram.isClientConnected(), qPrintable(rig.tail()), 30000);
    // 15 s: the service's own limit is 10 s without audio or KeepAlive.
    QTest::qWait(15000);
    QCOMPARE(deepgram.connections().size(), 1);
    QVERIFY(deepgram.isClientConnected());
    QVERIFY(!deepgram.connections().at(0).closedIdle);
    QCOMPARE(deepgram.connections().at(0).frames, 0);
    const QVector<qint64> keepAlives = deepgram.connections().at(0).keepAliveNs;
    qInfo("deepgram quiet microphone: %d KeepAlive frames in 15 s, the stream still open", keepAlives.size());
    QVERIFY2(keepAlives.size() >= 3, qPrintable(QString::number(keepAlives.size())));
    for (int i = 1; i < keepAlives.size(); ++i)
        QVERIFY((keepAlives.at(i) - keepAlives.at(i - 1)) / kNsPerMs >=
                RecognitionConnection::kKeepAliveAfterMs - 50);
    QVERIFY2(rig.closeWithButton(), qPrintable(rig.error()));
}

TALVIK_TEST_MAIN(TestProgramRecognitionProviders)
#include "TestProgramRecognitionProviders.moc"
