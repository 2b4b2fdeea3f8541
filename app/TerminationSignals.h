#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM (a logout, systemd, kill), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal
// closed; a logout sends it right after SIGTERM) end the program as closing its caption window
// does: the event loop is left with exit code 0 (QCoreApplication::exit), and the program's
// usual end follows (settings written, capture stopped, the transcript session ended and its
// file closed, the single-instance lock given up).
//
// The handler only writes the signal's number to one end of a socket pair (async-signal-safe,
// errno kept); a QSocketNotifier on the other end reads it on the thread that created this object
// and quits from there. A signal that comes before the event loop runs waits in the socket and
// ends the program as soon as the loop starts; further signals while it ends change nothing.
//
// One object at a time; it needs the application object and lives on its thread. The handlers
// found before it are put back when it goes.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // Whether the handlers are in place (false when the socket pair could not be made, or
    // another object already has them).
    bool isInstalled() const { return m_Notifier != nullptr; }

    // "SIGTERM", "SIGINT", "SIGHUP", or the number.
    static QString signalName(int signalNumber);

signals:
    // A signal came; the event loop has been told to end.
    void sig_Received(int signalNumber);

private:
    void onReadable();

    int m_Pair[2] = {-1, -1};
    QSocketNotifier *m_Notifier = nullptr;
};
