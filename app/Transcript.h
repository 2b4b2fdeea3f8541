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
