/*
 * Turns SIGTERM, SIGINT and SIGHUP into an orderly end of the Qt event loop, outside Windows. The
 * signal handler writes the signal number as one byte into one end of a socket pair. A
 * QSocketNotifier on the other end wakes onReadable in the event loop, which logs the signal,
 * calls QCoreApplication::exit(0) and emits sig_Received. writeEnd is shared by the whole process,
 * so only one object installs handlers at a time. The destructor puts the previous handlers back
 * before it closes the sockets.
 */
#include "TerminationSignals.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifndef Q_OS_WIN
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifndef Q_OS_WIN
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = int(sizeof(kSignals) / sizeof(kSignals[0]));

// The end the handler writes to; -1 while no object has the handlers.
std::atomic<int> writeEnd{-1};
// The handler may interrupt any code, and only a lock-free atomic can be read safely inside it.
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free atomic");

// Saved by the constructor so that the destructor can restore each earlier action.
struct sigaction previousActions[kSignalCount];

extern "C" void onTerminationSignal(int signalNumber)
{
    // write may change errno, and the interrupted code must see its own value again.
    const int savedErrno = errno;
    const int fd = writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // Non-blocking: should the socket ever be full, an end is already on its way.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}
#endif

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
#ifndef Q_OS_WIN
    // A second object returns here with no notifier, so its destructor also does nothing and
    // leaves the first object's handlers alone.
    if (writeEnd.load() >= 0) {
        qCWarning(lcApp) << "TerminationSignals: the handlers are already in place";
        return;
    }
    // SOCK_NONBLOCK keeps the handler's write from blocking and lets onReadable's loop stop once
    // the socket is drained. SOCK_CLOEXEC keeps both ends out of started programs.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_Pair) != 0) {
        qCWarning(lcApp) << "TerminationSignals: no socket pair:" << qt_error_string(errno)
                         << "- SIGTERM and SIGINT end the program at once";
        m_Pair[0] = m_Pair[1] = -1;
        return;
    }
    m_Notifier = new QSocketNotifier(m_Pair[1], QSocketNotifier::Read, this);
    connect(m_Notifier, &QSocketNotifier::activated, this, &TerminationSignals::onReadable);
    // Stored before the handlers are installed, so a signal right after sigaction already finds an
    // open end.
    writeEnd.store(m_Pair[0]);

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the handler only notes the signal.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &action, &previousActions[i]);
    qCDebug(lcApp) << "TerminationSignals: SIGTERM, SIGINT and SIGHUP end the program as closing it does";
#endif
}

TerminationSignals::~TerminationSignals()
{
#ifndef Q_OS_WIN
    if (!m_Notifier)
        return;
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &previousActions[i], nullptr);
    // No handler writes to it any more; its number may be given to another file only after this.
    writeEnd.store(-1);
    delete m_Notifier;
    m_Notifier = nullptr;
    ::close(m_Pair[0]);
    ::close(m_Pair[1]);
#endif
}

QString TerminationSignals::signalName(int signalNumber)
{
#ifndef Q_OS_WIN
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        break;
    }
#endif
    return QString::number(signalNumber);
}

void TerminationSignals::onReadable()
{
#ifndef Q_OS_WIN
    unsigned char bytes[16];
    ssize_t count;
    // Drains every byte waiting, so several signals in one wakeup are each handled. A read
    // interrupted by EINTR is retried. The loop ends at EAGAIN or end of stream.
    while ((count = ::read(m_Pair[1], bytes, sizeof bytes)) > 0 || (count < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < count; ++i) {
            const int signalNumber = bytes[i];
            qCInfo(lcApp).noquote() << "TerminationSignals:" << signalName(signalNumber)
                                    << "received, the program ends as when its caption window is closed";
            // As the caption windows' close and the menu's quit do.
            QCoreApplication::exit(0);
            emit sig_Received(signalNumber);
        }
    }
#endif
}
