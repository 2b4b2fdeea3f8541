/*
 * Feeds mono 16-bit little-endian PCM into a fifo at real-time pace from its own thread. start()
 * opens the fifo without blocking and starts run(); play() queues clips under m_Mutex and wakes
 * the thread, which writes kBlockBytes-sized blocks of the current clip, or of silence when asked,
 * and records each block's offset and write time. Tests follow progress through isFinished(),
 * clipStart(), writtenAtNs() and blocks(); stop() ends and joins the thread and closes the fifo,
 * and a microphone starts only once. speech(), tone() and constant() produce clips.
 */
#include "VirtualMicrophone.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How far the writer may fall behind its schedule (a stalled machine or a full fifo) before it
// gives up catching up and continues at real-time pace from now.
constexpr std::chrono::milliseconds kMaxLag(500);

// Feeds input to the tool's stdin and closes it so the tool sees its end, then returns stdout; any
// failure sets *error and returns an empty array.
QByteArray runTool(const QString &program, const QStringList &arguments, const QByteArray &input,
                   QString *error)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(30000)) {
        *error = program + QStringLiteral(": ") + process.errorString();
        return QByteArray();
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        // A tool that hangs for 60 s is killed, and the short wait reaps it.
        process.kill();
        process.waitForFinished(5000);
        *error = program + QStringLiteral(" did not finish");
        return QByteArray();
    }
    // A crash or a nonzero exit code counts as failure, with the tool's stderr in the message.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = program + QStringLiteral(" failed: ") +
                 QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return QByteArray();
    }
    return process.readAllStandardOutput();
}

} // namespace

VirtualMicrophone::VirtualMicrophone(const QString &fifoPath)
    : m_FifoPath(fifoPath)
{}

VirtualMicrophone::~VirtualMicrophone()
{
    // The writer thread uses this object, so it is joined before the members go away.
    stop();
}

// The same steady clock as TranslationStandIn::Request::arrivalNs, so block write times and
// request arrivals compare directly.
qint64 VirtualMicrophone::monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString VirtualMicrophone::errorString() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Error;
}

bool VirtualMicrophone::start()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // m_Stop stays set after stop(), so a stopped microphone cannot start again either.
    if (m_Thread.joinable() || m_Stop) {
        m_Error = QStringLiteral("a microphone starts once");
        return false;
    }
    const QByteArray path = QFile::encodeName(m_FifoPath);
    // Non-blocking: open fails at once when nobody reads, and a full fifo never blocks a write.
    m_Fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_Fd < 0) {
        const int error = errno;
        // ENXIO is the error of a non-blocking write-open of a fifo that has no reader.
        if (error == ENXIO)
            m_Error = QStringLiteral("nobody reads ") + m_FifoPath;
        else
            m_Error = m_FifoPath + QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(error));
        return false;
    }
    struct stat info;
    // A regular file at the path would open as well, so the type is checked after opening.
    if (::fstat(m_Fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        ::close(m_Fd);
        m_Fd = -1;
        m_Error = m_FifoPath + QStringLiteral(" is not a fifo");
        return false;
    }
    // Set before the thread runs, because waitFinished() gives up as soon as it turns false.
    m_Connected = true;
    m_Thread = std::thread(&VirtualMicrophone::run, this);
    return true;
}

void VirtualMicrophone::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Set under the mutex so that run()'s predicate waits cannot miss it between testing and
        // sleeping.
        m_Stop = true;
    }
    m_Wake.notify_all();
    // Joined before the descriptor is closed, so the writer never writes to a closed one; on a
    // microphone never started only the flag is set.
    if (m_Thread.joinable())
        m_Thread.join();
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
    m_Connected = false;
}

void VirtualMicrophone::setFillSilence(bool fill)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_FillSilence = fill;
    }
    m_Wake.notify_all();
}

int VirtualMicrophone::play(const QByteArray &pcm)
{
    int id = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Ids are handed out from m_NextClip in the order of the calls; run() uses 0 for "no
        // clip".
        id = m_NextClip++;
        Clip clip;
        // Whole samples only: half a sample would shift every later sample by one byte.
        clip.pcm = pcm.left(pcm.size() & ~1);
        if (clip.pcm.size() != pcm.size())
            qWarning("VirtualMicrophone: clip %d has an odd size; its last byte is dropped", id);
        // A clip with no whole sample is never queued; it is finished at once and starts at the
        // current byte count.
        if (clip.pcm.isEmpty()) {
            clip.start = m_Written;
            clip.finished = true;
        } else {
            m_Queue.append(id);
        }
        m_Clips.insert(id, clip);
    }
    m_Wake.notify_all();
    return id;
}

bool VirtualMicrophone::isFinished(int clip) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Clips.value(clip).finished;
}

bool VirtualMicrophone::waitFinished(int clip, int timeoutMs) const
{
    // Stops waiting early once the writer has disconnected, but returns true only if the clip
    // really finished.
    const bool ended = QTest::qWaitFor([&] { return isFinished(clip) || !m_Connected; }, timeoutMs);
    return ended && isFinished(clip);
}

qint64 VirtualMicrophone::clipStart(int clip) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Clips.value(clip).start;
}

qint64 VirtualMicrophone::writtenAtNs(qint64 offset) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Offsets outside the bytes written so far, negative ones included, give -1.
    if (offset < 0 || offset >= m_Written)
        return -1;
    // The last block that starts at or before the offset.
    const auto it = std::upper_bound(m_Blocks.cbegin(), m_Blocks.cend(), offset,
                                     [](qint64 value, const Block &block) { return value < block.offset; });
    // Blocks are stored in rising offset order from 0, so a valid offset always has a block before
    // it: with blocks at 0 and 3200, offset 4000 gives the second block's time.
    return (it - 1)->writtenNs;
}

qint64 VirtualMicrophone::bytesWritten() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Written;
}

QVector<VirtualMicrophone::Block> VirtualMicrophone::blocks() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Blocks;
}

// Keeps the reason for errorString() and lets waitFinished() give up; the writer ends because
// writeBlock() then returns false.
void VirtualMicrophone::disconnect(const QString &why)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Error = why;
    m_Connected = false;
}

// Runs without the mutex; partial writes continue from where they stopped, and m_Stop is checked
// each round so stop() is not held up by a full fifo.
bool VirtualMicrophone::writeBlock(const char *data, int size)
{
    int done = 0;
    while (done < size) {
        if (m_Stop)
            return false;
        const ssize_t n = ::write(m_Fd, data + done, size_t(size - done));
        if (n > 0) {
            done += int(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Full: nobody is reading right now. Short polls keep stop() prompt.
            pollfd ready = {m_Fd, POLLOUT, 0};
            ::poll(&ready, 1, 20);
        } else if (n < 0 && errno == EPIPE) {
            // The SIGPIPE of this write is pending on this thread (blocked in run()); take it.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            const timespec now = {0, 0};
            ::sigtimedwait(&pipeSignal, nullptr, &now);
            disconnect(QStringLiteral("nobody reads the fifo any more (the microphone was removed)"));
            return false;
        } else {
            disconnect(QStringLiteral("write to the fifo failed: ") +
                       QString::fromLocal8Bit(::strerror(errno)));
            return false;
        }
    }
    return true;
}

void VirtualMicrophone::run()
{
    // A write into a fifo without reader raises SIGPIPE, which would end the test process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // Blocked for this thread only; other threads keep their SIGPIPE handling.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    using Clock = std::chrono::steady_clock;
    const QByteArray filler(kBlockBytes, '\0');
    // Starting at now makes the first block go out without delay.
    auto due = Clock::now();
    int current = 0;     // the clip being written, 0 for none
    qint64 position = 0; // in that clip
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stop) {
        // Sleeps until the block is due; play() wakes it, but the predicate keeps it sleeping, so
        // a new clip starts at the next block time, and only stop() ends the wait early.
        if (m_Wake.wait_until(lock, due, [this] { return m_Stop.load(); }))
            break;
        // The next clip is taken only after the previous one is finished, so clips play back to
        // back in the order of play().
        if (current == 0 && !m_Queue.isEmpty()) {
            current = m_Queue.takeFirst();
            position = 0;
        }
        QByteArray block;
        if (current != 0) {
            // The last block of a clip may be shorter than kBlockBytes.
            block = m_Clips[current].pcm.mid(int(position), kBlockBytes);
        } else if (m_FillSilence) {
            block = filler;
        } else {
            // Nothing to say and no silence wanted: the microphone delivers nothing until a clip.
            m_Wake.wait(lock, [this] { return m_Stop || !m_Queue.isEmpty() || m_FillSilence; });
            // After an idle wait the schedule restarts from now, so the idle time is not caught up
            // in a burst.
            due = Clock::now();
            continue;
        }

        // Unlocked while writing, so play() and the queries are not held up while the fifo is
        // full.
        lock.unlock();
        const bool written = writeBlock(block.constData(), block.size());
        const qint64 writtenNs = monotonicNs();
        lock.lock();
        if (!written)
            break;

        // Each record keeps its offset in the whole stream and in its clip; records are appended
        // in rising offset order, as writtenAtNs() needs.
        Block record;
        record.offset = m_Written;
        record.bytes = block.size();
        record.clip = current;
        record.clipOffset = position;
        record.writtenNs = writtenNs;
        m_Blocks.append(record);
        if (current != 0) {
            Clip &clip = m_Clips[current];
            // A clip's start is the stream offset of its first byte.
            if (position == 0)
                clip.start = m_Written;
            position += block.size();
            if (position >= clip.pcm.size()) {
                clip.finished = true;
                // The samples are released once written; the clip's flags and start stay available
                // for queries.
                clip.pcm.clear();
                current = 0;
            }
        }
        m_Written += block.size();

        // The next block is due when this one has been "spoken".
        due += std::chrono::nanoseconds(qint64(block.size()) * 1000000000 / kBytesPerSecond);
        const auto now = Clock::now();
        if (now - due > kMaxLag)
            due = now;
    }
}

// Results are cached per voice and text for the whole process, under a mutex for callers on other
// threads; failures are not cached and give an empty array with a warning.
QByteArray VirtualMicrophone::speech(const QString &text, const QString &voice)
{
    static std::mutex cacheMutex;
    static QHash<QString, QByteArray> cache;
    const QString key = voice + QLatin1Char('\n') + text;
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        const auto it = cache.constFind(key);
        if (it != cache.cend())
            return *it;
    }

    // The temporary folder and its wav are removed when the function returns, after sox has read
    // them.
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    QString error;
    // espeak-ng writes a wav; sox turns it into raw signed 16-bit little-endian mono at
    // kSampleRate on stdout.
    runTool(QStringLiteral("espeak-ng"),
            {QStringLiteral("-v"), voice, QStringLiteral("-w"), wav, QStringLiteral("--stdin")},
            text.toUtf8(), &error);
    // -D: no dither, so the same text always gives the same bytes and silence stays zero.
    const QByteArray pcm =
        error.isEmpty()
            ? runTool(QStringLiteral("sox"),
                      {QStringLiteral("-D"), wav, QStringLiteral("-t"), QStringLiteral("raw"),
                       QStringLiteral("-r"), QString::number(kSampleRate), QStringLiteral("-c"),
                       QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                       QStringLiteral("signed-integer"), QStringLiteral("-L"), QStringLiteral("-")},
                      QByteArray(), &error)
            : QByteArray();
    // Empty output without an error message also counts as a failure.
    if (pcm.isEmpty()) {
        qWarning("VirtualMicrophone::speech: %s",
                 qPrintable(error.isEmpty() ? QStringLiteral("no audio") : error));
        return QByteArray();
    }
    std::lock_guard<std::mutex> lock(cacheMutex);
    cache.insert(key, pcm);
    return pcm;
}

QByteArray VirtualMicrophone::tone(int frequencyHz, int ms, int amplitude)
{
    // Computed in 64 bits and rounded down: at a rate of 16000, 1 ms gives 16 samples.
    const int samples = int(qint64(kSampleRate) * ms / 1000);
    QByteArray pcm(samples * 2, '\0');
    for (int i = 0; i < samples; ++i) {
        const double value = amplitude * std::sin(2.0 * M_PI * frequencyHz * i / kSampleRate);
        // Clamped to the 16-bit range, so an amplitude above 32767 clips instead of wrapping.
        qToLittleEndian<qint16>(qint16(qBound(-32768L, std::lround(value), 32767L)), pcm.data() + 2 * i);
    }
    return pcm;
}

QByteArray VirtualMicrophone::constant(qint16 sampleValue, int ms)
{
    // Every sample takes the same value, so 0 gives silence of that length.
    const int samples = int(qint64(kSampleRate) * ms / 1000);
    QByteArray pcm(samples * 2, '\0');
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(sampleValue, pcm.data() + 2 * i);
    return pcm;
}
