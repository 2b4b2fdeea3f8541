// The real program while its microphone goes away: the chosen microphone's PulseAudio source is
// removed while the program captures from it, and added back; the program must leave it, take it
// back by itself, and stream its audio again, without touching the recognition connection. Then
// another microphone and the first one again are chosen in the settings window (with the mouse
// and the keyboard, as a user does), and each choice must be stored and streamed. Captions flow
// throughout. At the end the program is closed with its close button and must exit with code 0.
#include "ProgramRig.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"

#include <QSettings>
#include <cstdio>

namespace {

// Different first letters: the settings test picks a microphone by typing its first letter.
const QString kAlpha = QStringLiteral("alpha_mic");
const QString kBeta = QStringLiteral("beta_mic");
// What each microphone hears, told apart in the audio the service receives: a constant level.
constexpr qint16 kAlphaLevel = 1111;
constexpr qint16 kBetaLevel = 2222;
constexpr qint16 kAlphaAgainLevel = 3333;
constexpr int kClipMs = 300000;
// After the chosen microphone went away, at most this much of another one's audio (300 ms) may
// go out before the program sees it gone.
constexpr int kMaxOtherMicrophoneBytes = 9600;

void print(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

} // namespace

class TestFaultMicrophone : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void removedAndAddedBack();
    void chosenInTheSettings();
    void cleanupTestCase();

private:
    // The first time (ms) at or after `sinceMs` that the service received audio of this level;
    // -1 if it has not.
    qint64 heardMs(qint16 level, qint64 sinceMs) const;
    // How much audio of this level the service received in all.
    int bytesOf(qint16 level) const;
    // Waits for it; -1 after the timeout.
    qint64 waitHeard(qint16 level, qint64 sinceMs, int timeoutMs = 30000);
    bool captionsFlow(const QString &caption);

    ProgramRig m_Rig;
    std::unique_ptr<VirtualMicrophone> m_Alpha;
    std::unique_ptr<VirtualMicrophone> m_Beta;
    // What the first microphone plays now.
    qint16 m_AlphaLevel = kAlphaLevel;
};

void TestFaultMicrophone::initTestCase()
{
    QVERIFY2(m_Rig.startSound({kAlpha, kBeta}), qPrintable(m_Rig.error()));
    m_Alpha = std::make_unique<VirtualMicrophone>(m_Rig.sound().fifoPath(kAlpha));
    m_Beta = std::make_unique<VirtualMicrophone>(m_Rig.sound().fifoPath(kBeta));
    QVERIFY2(m_Alpha->start(), qPrintable(m_Alpha->errorString()));
    QVERIFY2(m_Beta->start(), qPrintable(m_Beta->errorString()));
    m_Alpha->play(VirtualMicrophone::constant(kAlphaLevel, kClipMs));
    m_Beta->play(VirtualMicrophone::constant(kBetaLevel, kClipMs));
    QVERIFY2(m_Rig.startServices(), qPrintable(m_Rig.error()));
    // The user chose the first microphone.
    QVERIFY2(m_Rig.writeConfig(m_Rig.recognition.url(), {{QStringLiteral("useDevName"), kAlpha}}),
             qPrintable(m_Rig.error()));
    QVERIFY2(m_Rig.startProgram(), qPrintable(m_Rig.error()));
    QVERIFY2(waitHeard(kAlphaLevel, 0) >= 0, qPrintable(m_Rig.tail()));
    QVERIFY(captionsFlow(QStringLiteral("first words")));
}

qint64 TestFaultMicrophone::heardMs(qint16 level, qint64 sinceMs) const
{
    const QByteArray pattern = VirtualMicrophone::constant(level, 2); // 64 bytes
    for (const RecognitionStandIn::Frame &frame : m_Rig.recognition.frames()) {
        const qint64 ms = frame.arrivalNs / 1000000;
        if (ms >= sinceMs && frame.data.contains(pattern))
            return ms;
    }
    return -1;
}

int TestFaultMicrophone::bytesOf(qint16 level) const
{
    const QByteArray sample = VirtualMicrophone::constant(level, 1).left(2);
    int bytes = 0;
    for (const RecognitionStandIn::Frame &frame : m_Rig.recognition.frames()) {
        for (int i = 0; i + 1 < frame.data.size(); i += 2)
            bytes += frame.data.at(i) == sample.at(0) && frame.data.at(i + 1) == sample.at(1) ? 2 : 0;
    }
    return bytes;
}

qint64 TestFaultMicrophone::waitHeard(qint16 level, qint64 sinceMs, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    qint64 ms = heardMs(level, sinceMs);
    while (ms < 0 && waited.elapsed() < timeoutMs) {
        QTest::qWait(20);
        ms = heardMs(level, sinceMs);
    }
    return ms;
}

bool TestFaultMicrophone::captionsFlow(const QString &caption)
{
    const int from = m_Rig.log().size();
    return m_Rig.recognition.sendResult(QStringLiteral("MID_TEXT"), caption) &&
           m_Rig.waitFor(QStringLiteral("parseResult:"), caption, from, 20000) >= 0;
}

void TestFaultMicrophone::removedAndAddedBack()
{
    const int logFrom = m_Rig.log().size();
    const qint64 removedMs = ProgramRig::nowMs();
    QVERIFY2(m_Rig.sound().removeMicrophone(kAlpha), qPrintable(m_Rig.sound().errorString()));
    m_Alpha.reset();
    const int goneLine = m_Rig.waitFor(QStringLiteral("microphone gone:"), kAlpha, logFrom, 20000);
    QVERIFY2(goneLine >= 0, qPrintable(m_Rig.tail()));
    const qint64 leftMs = m_Rig.log().at(goneLine).ms;
    // While it is away, nothing is streamed from elsewhere (the sound server moved the recording
    // to the other microphone, which was not chosen; at most the moment until the program saw
    // it), and captions still flow on the same connection.
    QVERIFY(captionsFlow(QStringLiteral("while the microphone is away")));
    QTest::qWait(1000);
    const int leaked = bytesOf(kBetaLevel);
    QVERIFY2(leaked <= kMaxOtherMicrophoneBytes, qPrintable(QString::number(leaked)));

    const qint64 addedMs = ProgramRig::nowMs();
    QVERIFY2(m_Rig.sound().addMicrophone(kAlpha), qPrintable(m_Rig.sound().errorString()));
    m_Alpha = std::make_unique<VirtualMicrophone>(m_Rig.sound().fifoPath(kAlpha));
    QVERIFY2(m_Alpha->start(), qPrintable(m_Alpha->errorString()));
    m_Alpha->play(VirtualMicrophone::constant(kAlphaAgainLevel, kClipMs));
    m_AlphaLevel = kAlphaAgainLevel;
    const qint64 backMs = waitHeard(kAlphaAgainLevel, addedMs);
    QVERIFY2(backMs >= 0, qPrintable(m_Rig.tail()));
    QVERIFY(captionsFlow(QStringLiteral("microphone back")));
    print(QStringLiteral("microphone removed: left %1 ms after the removal; added back: streamed again %2 ms "
                         "after it was added")
              .arg(leftMs - removedMs)
              .arg(backMs - addedMs));
    print(QStringLiteral("audio of the other microphone sent after the removal: %1 bytes (%2 ms)")
              .arg(leaked)
              .arg(leaked * 1000 / VirtualMicrophone::kBytesPerSecond));
    QCOMPARE(m_Rig.recognition.connections().size(), 1);
    QCOMPARE(bytesOf(kBetaLevel), leaked);
}

void TestFaultMicrophone::chosenInTheSettings()
{
    // The capture loop logs each microphone it opens, with its name first.
    const auto opened = [this](const QString &name, int from) {
        return m_Rig.waitFor(QLatin1Char('"') + name + QLatin1Char('"'), QString(), from, 20000);
    };
    int logFrom = m_Rig.log().size();
    const qint64 betaChosenMs = ProgramRig::nowMs();
    QVERIFY2(m_Rig.chooseMicrophoneInSettings(kBeta), qPrintable(m_Rig.error()));
    const int betaOpened = opened(kBeta, logFrom);
    QVERIFY2(betaOpened >= 0, qPrintable(m_Rig.tail()));
    const qint64 betaMs = waitHeard(kBetaLevel, betaChosenMs);
    QVERIFY2(betaMs >= 0, qPrintable(m_Rig.tail()));
    QVERIFY(captionsFlow(QStringLiteral("second microphone")));

    logFrom = m_Rig.log().size();
    const qint64 alphaChosenMs = ProgramRig::nowMs();
    QVERIFY2(m_Rig.chooseMicrophoneInSettings(kAlpha), qPrintable(m_Rig.error()));
    const int alphaOpened = opened(kAlpha, logFrom);
    QVERIFY2(alphaOpened >= 0, qPrintable(m_Rig.tail()));
    const qint64 alphaMs = waitHeard(m_AlphaLevel, alphaChosenMs);
    QVERIFY2(alphaMs >= 0, qPrintable(m_Rig.tail()));
    QVERIFY(captionsFlow(QStringLiteral("first microphone again")));
    // The last audio is the chosen microphone's only.
    QTest::qWait(500);
    const qint64 settledMs = ProgramRig::nowMs();
    QTest::qWait(1000);
    QCOMPARE(heardMs(kBetaLevel, settledMs), qint64(-1));
    QVERIFY(heardMs(m_AlphaLevel, settledMs) >= 0);

    print(QStringLiteral("chosen in the settings: the second microphone streamed %1 ms after it was opened, "
                         "the first one again %2 ms after")
              .arg(betaMs - m_Rig.log().at(betaOpened).ms)
              .arg(alphaMs - m_Rig.log().at(alphaOpened).ms));
    // Choosing a microphone does not touch the connection.
    QCOMPARE(m_Rig.recognition.connections().size(), 1);
    QCOMPARE(m_Rig.recognition.badConnections(), 0);
}

void TestFaultMicrophone::cleanupTestCase()
{
    QVERIFY2(m_Rig.closeWithButton(), qPrintable(m_Rig.error()));
}

TALVIK_TEST_MAIN(TestFaultMicrophone)
#include "TestFaultMicrophone.moc"
