#include "AudioBacklog.h"
#include "PipelineFixture.h"
#include "TestMain.h"

#include <QtEndian>

namespace {

constexpr int kBytesPerMs = AudioBacklog::kBytesPerSecond / 1000;

// PCM whose every sample tells its position in the stream: sample i holds i (mod 2^16).
QByteArray counted(qint64 firstSample, int samples)
{
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<quint16>(quint16(firstSample + i), pcm.data() + 2 * i);
    return pcm;
}

// The backlog on a clock the test moves.
struct Rig
{
    qint64 nowMs = 1000;
    AudioBacklog backlog{[this] {
        return nowMs;
    }};

    struct Out
    {
        qint64 atMs = 0;
        QByteArray data;
    };
    QVector<Out> sent;

    // Sends every frame the pace lets go now.
    void sendDue()
    {
        for (QByteArray frame = backlog.nextFrame(); !frame.isEmpty(); frame = backlog.nextFrame()) {
            backlog.frameSent(frame);
            sent.append({nowMs, frame});
        }
    }
    // Sends as the connection does: whenever the backlog says the next frame may go, until it
    // has drained; the clock moves on by itself.
    void drain()
    {
        for (qint64 wait = backlog.msUntilNextFrame(); wait >= 0; wait = backlog.msUntilNextFrame()) {
            nowMs += wait;
            sendDue();
        }
    }
    QByteArray joined(int from = 0) const
    {
        QByteArray all;
        for (int i = from; i < sent.size(); ++i)
            all += sent.at(i).data;
        return all;
    }
    // The most bytes sent within any window of kPaceWindowMs.
    qint64 busiestWindow() const
    {
        qint64 most = 0;
        for (int first = 0; first < sent.size(); ++first) {
            qint64 bytes = 0;
            for (int i = first;
                 i < sent.size() && sent.at(i).atMs < sent.at(first).atMs + AudioBacklog::kPaceWindowMs; ++i)
                bytes += sent.at(i).data.size();
            most = qMax(most, bytes);
        }
        return most;
    }
};

} // namespace

// The audio backlog of the recognition connection, on a clock of the test's: capture order, the
// 30 s limit, frame sizes, twice real time at most, and the audio sent again after a connection
// went silent.
class TestAudioBacklog : public QObject
{
    Q_OBJECT

private slots:
    void keepsOrderInBoundedFrames_data();
    void keepsOrderInBoundedFrames();
    void dropsOldestBeyondLimit_data();
    void dropsOldestBeyondLimit();
    void pace_data();
    void pace();
    void unheardAudio_data();
    void unheardAudio();
};

void TestAudioBacklog::keepsOrderInBoundedFrames_data()
{
    QTest::addColumn<QVector<int>>("chunkSamples");
    QTest::addColumn<int>("repeat");

    QTest::newRow("10 ms chunks") << QVector<int>{160} << 500;
    QTest::newRow("uneven chunks") << QVector<int>{1, 2047, 160, 3000, 2048, 7, 513} << 40;
    QTest::newRow("largest chunks") << QVector<int>{2048} << 60;
    QTest::newRow("one chunk") << QVector<int>{100} << 1;
}

void TestAudioBacklog::keepsOrderInBoundedFrames()
{
    QFETCH(QVector<int>, chunkSamples);
    QFETCH(int, repeat);

    Rig rig;
    QByteArray captured;
    qint64 sample = 0;
    for (int r = 0; r < repeat; ++r) {
        for (int samples : qAsConst(chunkSamples)) {
            const QByteArray chunk = counted(sample, samples);
            sample += samples;
            captured += chunk;
            rig.backlog.append(chunk);
        }
    }
    QCOMPARE(rig.backlog.bytes(), qint64(captured.size()));
    rig.drain();

    QVERIFY(rig.backlog.isEmpty());
    QCOMPARE(rig.joined(), captured);
    for (const Rig::Out &out : qAsConst(rig.sent)) {
        QVERIFY(!out.data.isEmpty());
        QVERIFY2(out.data.size() <= AudioBacklog::kMaxFrameBytes,
                 qPrintable(QString::number(out.data.size())));
        // Whole samples only.
        QCOMPARE(out.data.size() % 2, 0);
    }
    // A frame is cut short only where the audio ends.
    for (int i = 0; i + 1 < rig.sent.size(); ++i)
        QCOMPARE(rig.sent.at(i).data.size(), qMin(AudioBacklog::kMaxFrameBytes, captured.size()));
}

void TestAudioBacklog::dropsOldestBeyondLimit_data()
{
    QTest::addColumn<int>("capturedMs");
    QTest::addColumn<int>("droppedMs");

    QTest::newRow("within the limit") << 29990 << 0;
    QTest::newRow("exactly the limit") << 30000 << 0;
    QTest::newRow("5 s beyond") << 35000 << 5000;
    QTest::newRow("a long outage") << 90000 << 60000;
}

void TestAudioBacklog::dropsOldestBeyondLimit()
{
    QFETCH(int, capturedMs);
    QFETCH(int, droppedMs);

    LogRecorder log;
    Rig rig;
    const int chunkSamples = 160;
    for (qint64 sample = 0; sample < qint64(capturedMs) * 16; sample += chunkSamples)
        rig.backlog.append(counted(sample, chunkSamples));

    QCOMPARE(rig.backlog.bytes(), qMin<qint64>(AudioBacklog::kMaxBytes, qint64(capturedMs) * kBytesPerMs));
    QCOMPARE(rig.backlog.droppedBytes(), qint64(droppedMs) * kBytesPerMs);
    // Said once, when audio goes out again.
    const QString said = QStringLiteral("audio backlog full");
    QCOMPARE(log.count(said), 0);
    rig.sendDue();
    QCOMPARE(log.count(said), droppedMs > 0 ? 1 : 0);
    if (droppedMs > 0)
        QVERIFY2(log.withLabel(said).first().contains(QStringLiteral(" %1 ms").arg(droppedMs)),
                 qPrintable(log.withLabel(said).first()));
    rig.drain();
    QCOMPARE(log.count(said), droppedMs > 0 ? 1 : 0);
    // What is left is the newest audio, in order.
    QCOMPARE(rig.joined(), counted(qint64(droppedMs) * 16, (capturedMs - droppedMs) * 16));
}

void TestAudioBacklog::pace_data()
{
    QTest::addColumn<int>("backlogMs");
    QTest::addColumn<int>("liveChunkSamples"); // 0: no live audio while it drains

    QTest::newRow("5 s, nothing live") << 5000 << 0;
    QTest::newRow("5 s, live 10 ms chunks") << 5000 << 160;
    QTest::newRow("20 s, live 10 ms chunks") << 20000 << 160;
    QTest::newRow("3 s, live 100 ms chunks") << 3000 << 1600;
}

void TestAudioBacklog::pace()
{
    QFETCH(int, backlogMs);
    QFETCH(int, liveChunkSamples);

    Rig rig;
    qint64 sample = 0;
    const auto capture = [&](int samples) {
        rig.backlog.append(counted(sample, samples));
        sample += samples;
    };
    for (int i = 0; i < backlogMs / 10; ++i)
        capture(160);
    const qint64 startMs = rig.nowMs;
    const int liveIntervalMs = liveChunkSamples / 16;
    qint64 nextLiveMs = startMs + liveIntervalMs;
    // The clock runs a millisecond at a time; live audio comes as captured.
    while (!rig.backlog.isEmpty()) {
        rig.sendDue();
        ++rig.nowMs;
        if (liveChunkSamples > 0 && rig.nowMs >= nextLiveMs) {
            capture(liveChunkSamples);
            nextLiveMs += liveIntervalMs;
        }
        QVERIFY(rig.nowMs - startMs < 100000);
    }
    const qint64 drainedMs = rig.nowMs - startMs;
    QCOMPARE(rig.joined(), counted(0, int(sample)));

    // Never more than twice real time in any window, and not much less while it drains: the live
    // audio arrives at real time, so the backlog shrinks at real time.
    const qint64 busiest = rig.busiestWindow();
    QVERIFY2(busiest <= AudioBacklog::kMaxBytesPerWindow, qPrintable(QString::number(busiest)));
    const qint64 expectedMs = liveChunkSamples > 0 ? backlogMs : backlogMs / 2;
    qInfo("a backlog of %d ms drained in %lld ms, at most %lld bytes in a second", backlogMs, drainedMs,
          busiest);
    QVERIFY2(drainedMs >= expectedMs - 100 && drainedMs <= expectedMs * 11 / 10 + 200,
             qPrintable(QString::number(drainedMs)));

    // Drained, live audio goes out as soon as it comes, chunk by chunk.
    rig.nowMs += 50;
    for (int i = 0; i < 20; ++i) {
        rig.nowMs += 10;
        capture(160);
        const QByteArray frame = rig.backlog.nextFrame();
        QCOMPARE(frame, counted(sample - 160, 160));
        rig.backlog.frameSent(frame);
    }
}

void TestAudioBacklog::unheardAudio_data()
{
    QTest::addColumn<int>("heardAfterFrames"); // -1: never heard from
    QTest::addColumn<bool>("wentSilent");      // else the connection was closed
    QTest::addColumn<int>("resentFrames");

    QTest::newRow("silent, never heard") << -1 << true << 8;
    QTest::newRow("silent, heard after 3") << 3 << true << 5;
    QTest::newRow("silent, heard after all") << 8 << true << 0;
    QTest::newRow("closed, never heard") << -1 << false << 0;
    QTest::newRow("closed, heard after 3") << 3 << false << 0;
}

void TestAudioBacklog::unheardAudio()
{
    QFETCH(int, heardAfterFrames);
    QFETCH(bool, wentSilent);
    QFETCH(int, resentFrames);

    // Eight live chunks go out on a connection; four more wait when it ends.
    Rig rig;
    qint64 sample = 0;
    QVector<QByteArray> chunks;
    for (int i = 0; i < 12; ++i) {
        chunks.append(counted(sample, 160));
        sample += 160;
    }
    for (int i = 0; i < 8; ++i) {
        rig.nowMs += 10;
        rig.backlog.append(chunks.at(i));
        rig.sendDue();
        if (i + 1 == heardAfterFrames)
            rig.backlog.heardFromService();
    }
    QCOMPARE(rig.sent.size(), 8);
    QCOMPARE(rig.backlog.unheardBytes(), qint64(8 - qMax(0, heardAfterFrames)) * 320);
    for (int i = 8; i < 12; ++i)
        rig.backlog.append(chunks.at(i));
    if (wentSilent)
        rig.backlog.resendUnheard();
    else
        rig.backlog.forgetUnheard();
    QCOMPARE(rig.backlog.unheardBytes(), qint64(0));

    // The next connection: what the service may not have had, then what waited, in order.
    rig.nowMs += 2000;
    rig.drain();
    QByteArray expected;
    for (int i = 8 - resentFrames; i < 12; ++i)
        expected += chunks.at(i);
    QCOMPARE(rig.joined(8), expected);
}

TALVIK_TEST_MAIN(TestAudioBacklog)
#include "TestAudioBacklog.moc"
