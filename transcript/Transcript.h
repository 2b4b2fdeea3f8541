#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

// One final sentence of a session, as the transcript keeps it.
struct TranscriptSentence
{
    // 1, 2, ... within its session, in the order the sentences became final.
    int sequence = 0;
    // When its first partial result came; invalid when it had none.
    QDateTime firstHeard;
    // When it became final.
    QDateTime finalAt;
    QString text;
    // Empty while it is being translated, and when its translation failed.
    QString translation;
    bool translationFailed = false;
    QString from;
    QString to;
};

// One run of the program.
struct TranscriptSession
{
    qint64 id = 0;
    QDateTime start;
    // Invalid while the session goes on (or when the program ended without saying so).
    QDateTime end;
    // The language pairs used, "from-to", in the order they were first used.
    QStringList pairs;
    QString microphone;
    int sentenceCount = 0;
    // The beginning of its first sentence, for a list of sessions.
    QString firstWords;
};

struct Transcript
{
    TranscriptSession session;
    QVector<TranscriptSentence> sentences;
};

// What the command line asks of the saved transcripts, read apart from the "-key value" pairs:
//   --list-sessions
//   --export last|ID --format txt|srt|vtt|csv [-o FILE]
// An option's value is the element after it; one that starts with "-" (other than "-" itself) is
// the next option, so the value counts as missing. Other elements are left to parseArguments().
struct TranscriptRequest
{
    enum class Action
    {
        None, // start the program's windows
        ListSessions,
        Export
    };
    Action action = Action::None;
    // "last" or a session id, as given.
    QString session;
    // A format name, as given.
    QString format;
    // The file to write; empty or "-" for standard output.
    QString output;
    // What is wrong with the options, in the interface language; empty when nothing is.
    QString error;
};
