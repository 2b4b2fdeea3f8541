#include "ConfigManager.h"
#include "PulseAudioServer.h"
#include "TestMain.h"
#include "VoiceTestThread.h"

#include <QAudioFormat>
#include <QElapsedTimer>
#include <QMutex>
#include <QtEndian>

#include <deque>

namespace {

const QString kMic = QStringLiteral("test_mic");

// A capture stream whose reads return scripted results: each queued entry is the outcome of one
// read (a block of bytes, nothing, or an error); an empty script reads nothing. Every opening of
// the test's input reads from the one script.
class ScriptedStream
{
public:
    struct Read
    {
        QByteArray data;
        qint64 result; // bytes returned, 0 for nothing, -1 for an error
    };

    void queue(const QByteArray &data) { push({data, data.size()}); }
    void queueEmpty() { push({QByteArray(), 0}); }
    void queueError() { push({QByteArray(), -1}); }

    int pending() const
    {
        QMutexLocker lock(&m_Mutex);
        return int(m_Reads.size());
    }
    int largestRequest() const
    {
        QMutexLocker lock(&m_Mutex);
        return m_LargestRequest;
    }

    qint64 read(char *data, qint64 maxSize)
    {
        QMutexLocker lock(&m_Mutex);
        m_LargestRequest = qMax(m_LargestRequest, int(maxSize));
        if (m_Reads.empty())
            return 0;
        // As a microphone does: no faster than real time (32 bytes a millisecond), so that the
        // capture loop never takes a block for a backlog of another source.
        const qint64 due = qMin<qint64>(m_Reads.front().result, maxSize);
        if (due > m_Paced.elapsed() * 32)
            return 0;
        m_Paced.start();
        Read read = m_Reads.front();
        m_Reads.pop_front();
        if (read.result <= 0)
            return read.result;
        // A block larger than the request is delivered over several reads.
        const qint64 n = qMin<qint64>(read.result, maxSize);
        memcpy(data, read.data.constData(), size_t(n));
        if (n < read.result)
            m_Reads.push_front({read.data.mid(int(n)), read.result - n});
        return n;
    }
    AudioStreamOpener opener()
    {
        return [this](const QString &, const QAudioFormat &, const std::function<bool()> &) {
            QMutexLocker lock(&m_Mutex);
            m_Paced.start(); // a stream opened now has brought nothing yet
            return std::unique_ptr<AudioStream>(new View(this));
        };
    }

private:
    class View : public AudioStream
    {
    public:
        explicit View(ScriptedStream *script)
            : m_Script(script)
        {}
        qint64 read(char *data, qint64 maxBytes) override { return m_Script->read(data, maxBytes); }
        bool hasFailed() const override { return false; }

    private:
        ScriptedStream *const m_Script;
    };

    void push(const Read &read)
    {
        QMutexLocker lock(&m_Mutex);
        m_Reads.push_back(read);
    }

    mutable QMutex m_Mutex;
    QElapsedTimer m_Paced; // since the last read was served
    std::deque<Read> m_Reads;
    int m_LargestRequest = 0;
};

QByteArray samples(const QVector<qint16> &values)
{
    QByteArray bytes(values.size() * 2, Qt::Uninitialized);
    for (int i = 0; i < values.size(); ++i)
        qToLittleEndian<qint16>(values.at(i), bytes.data() + 2 * i);
    return bytes;
}

QByteArray constant(qint16 value, int count)
{
    return samples(QVector<qint16>(count, value));
}

} // namespace

// The worker that turns the microphone test stream into levels; its input is the microphone of a
// private sound server, opened through a scripted stream.
class TestVoiceTestThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void levels_data();
    void levels();
    void emptyAndFailedReadsEmitNothing();
    void oddLengthReadUsesWholeSamplesOnly();
    void readsAtMost4096Bytes();
    void stopsWhenFlagCleared();

private:
    // Runs a worker over the scripted stream until every scripted read has been made and it
    // emitted `expected` levels, stops it and collects the levels it emitted, in order.
    void runOver(ScriptedStream &stream, QList<int> &levels, int expected);

    PulseAudioServer m_Server;
};

void TestVoiceTestThread::initTestCase()
{
    QVERIFY2(m_Server.start({kMic}), qPrintable(m_Server.errorString()));
    ConfigManager::instance()->setAudioInputDeviceName(kMic);
}

void TestVoiceTestThread::runOver(ScriptedStream &stream, QList<int> &levels, int expected)
{
    VoiceTestThread thread(ConfigManager::instance());
    QMutex mutex;
    connect(
        &thread, &VoiceTestThread::sig_VolumeChanged, &thread,
        [&](int volume) {
            QMutexLocker lock(&mutex);
            levels.append(volume);
        },
        Qt::DirectConnection);
    thread.setStreamOpener(stream.opener());
    thread.setRunning(true);
    thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(stream.pending(), 0, 20000);
    const auto count = [&] {
        QMutexLocker lock(&mutex);
        return levels.size();
    };
    QTRY_COMPARE_WITH_TIMEOUT(count(), expected, 20000);
    thread.setRunning(false);
    QVERIFY(thread.wait(20000));
}

void TestVoiceTestThread::levels_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("level");

    QTest::newRow("silence") << constant(0, 2048) << 0;
    QTest::newRow("constant 100") << constant(100, 2048) << 10;
    QTest::newRow("constant 10000") << constant(10000, 2048) << 100;
    QTest::newRow("constant -100") << constant(-100, 2048) << 10;
    QTest::newRow("full scale -32768") << constant(-32768, 2048) << 181;
    QTest::newRow("full scale 32767") << constant(32767, 2048) << 181;
    // mean |x| = (0 + 200) / 2 = 100
    QTest::newRow("mean of absolute values") << samples({0, -200, 200, 0}) << 10;
    // mean 15 truncates the root 3.87 to 3
    QTest::newRow("root truncated") << samples({15, -15}) << 3;
    // mean (1 + 2) / 2 = 1 in integers
    QTest::newRow("mean truncated") << samples({1, -2}) << 1;
    QTest::newRow("single sample") << samples({-144}) << 12;
    QTest::newRow("little-endian") << QByteArray::fromHex("1027") << 100; // 0x2710 = 10000
}

void TestVoiceTestThread::levels()
{
    QFETCH(QByteArray, block);
    QFETCH(int, level);
    ScriptedStream stream;
    stream.queue(block);
    QList<int> levels;
    runOver(stream, levels, 1);
    QCOMPARE(levels, QList<int>{level});
}

void TestVoiceTestThread::emptyAndFailedReadsEmitNothing()
{
    ScriptedStream stream;
    stream.queueEmpty();
    stream.queueError();
    stream.queue(QByteArray(1, '\x7f')); // a single byte holds no whole sample
    stream.queueEmpty();
    stream.queue(constant(100, 10));
    stream.queueError();
    stream.queue(constant(10000, 10));
    QList<int> levels;
    runOver(stream, levels, 2);
    QCOMPARE(levels, (QList<int>{10, 100}));
}

void TestVoiceTestThread::oddLengthReadUsesWholeSamplesOnly()
{
    // The first read leaves -32768 in every sample of the buffer; the second delivers one whole
    // sample of 100 and the low byte of the next. Only the whole sample counts.
    ScriptedStream stream;
    stream.queue(constant(-32768, 2048));
    stream.queue(constant(100, 2).left(3));
    QList<int> levels;
    runOver(stream, levels, 2);
    QCOMPARE(levels, (QList<int>{181, 10}));
}

void TestVoiceTestThread::readsAtMost4096Bytes()
{
    // 6000 bytes waiting: one read of 4096 bytes, one of the 1904 left, one level each.
    ScriptedStream stream;
    stream.queue(constant(10000, 2048) + constant(100, 952));
    QList<int> levels;
    runOver(stream, levels, 2);
    QCOMPARE(levels, (QList<int>{100, 10}));
    QCOMPARE(stream.largestRequest(), 4096);
}

void TestVoiceTestThread::stopsWhenFlagCleared()
{
    // A stream that never delivers anything: the worker keeps polling until told to stop.
    ScriptedStream stream;
    VoiceTestThread thread(ConfigManager::instance());
    thread.setStreamOpener(stream.opener());
    thread.setRunning(true);
    thread.start();
    QVERIFY(thread.isRunning());
    QTest::qWait(50);
    QVERIFY(thread.isRunning());
    thread.setRunning(false);
    QVERIFY(thread.wait(10000));
    QVERIFY(thread.isFinished());
}

TALVIK_TEST_MAIN(TestVoiceTestThread)
#include "TestVoiceTestThread.moc"
