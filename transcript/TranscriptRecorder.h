#pragma once

#include "TranslationData.h"

#include <QDateTime>
#include <QHash>
#include <QObject>

class TranscriptStore;

// Keeps the run's captions in the transcript store: a session from start() to stop(), and each
// caption entry once it is final (its text, when it was first heard and when it became final,
// its pair), then its translation or failure when that lands. It reads the caption model's
// changes as the windows see them (sig_RecognitionStatusChanged), and never waits on the disk.
class TranscriptRecorder : public QObject
{
    Q_OBJECT

public:
    // The store must outlive the recorder.
    explicit TranscriptRecorder(TranscriptStore *store, QObject *parent = nullptr);

    void start(const QString &microphone);
    void stop();
    bool isRecording() const { return m_IsRecording; }

    // One change of a caption entry.
    void onEntryChanged(const TranslationData &data);

private:
    TranscriptStore *m_Store = nullptr;
    bool m_IsRecording = false;
    int m_Sequence = 0;
    // Entries being recognised: when their first partial result came.
    QHash<int, QDateTime> m_FirstHeard;
    // Final entries of this session: their sequence in it.
    QHash<int, int> m_SequenceOfEntry;
};
