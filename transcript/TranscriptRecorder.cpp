/*
 * Turns the caption model's per-entry changes into store calls. A Recognizing change only notes
 * when the entry was first heard. The first other change of an entry stores it as a sentence with
 * the next sequence number. Later changes of that entry only update its translation or failure.
 * start() and stop() bracket this with the store's session, and changes outside them are ignored.
 */
#include "TranscriptRecorder.h"

#include "TranscriptStore.h"

TranscriptRecorder::TranscriptRecorder(TranscriptStore *store, QObject *parent)
    : QObject(parent)
    , m_Store(store)
{}

void TranscriptRecorder::start(const QString &microphone)
{
    if (m_IsRecording)
        return;
    m_IsRecording = true;
    // Sequence numbers restart at 1 in each session, matching the (session, sequence) key under
    // which the store keeps sentences.
    m_Sequence = 0;
    m_FirstHeard.clear();
    m_SequenceOfEntry.clear();
    m_Store->startSession(microphone);
}

void TranscriptRecorder::stop()
{
    if (!m_IsRecording)
        return;
    m_IsRecording = false;
    m_Store->endSession();
}

void TranscriptRecorder::onEntryChanged(const TranslationData &data)
{
    if (!m_IsRecording)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (data.status == Recognizing) {
        if (!m_FirstHeard.contains(data.id))
            m_FirstHeard.insert(data.id, now);
        return;
    }
    const auto known = m_SequenceOfEntry.constFind(data.id);
    if (known == m_SequenceOfEntry.constEnd()) {
        // Final now: stored with what it holds already (a translation reused from an earlier
        // sentence comes with it).
        TranscriptSentence sentence;
        sentence.sequence = ++m_Sequence;
        // take() reads and removes the time in one step. An entry that had no partial result gets
        // an invalid QDateTime, and the store saves it as NULL.
        sentence.firstHeard = m_FirstHeard.take(data.id);
        sentence.finalAt = now;
        sentence.text = data.srcText;
        sentence.from = data.from;
        sentence.to = data.to;
        if (data.status == Translated)
            sentence.translation = data.dstText;
        sentence.translationFailed = data.status == TranslateFailed;
        m_SequenceOfEntry.insert(data.id, sentence.sequence);
        m_Store->addSentence(sentence);
        return;
    }
    // Any other status of a known entry changes nothing in the store.
    if (data.status == Translated)
        m_Store->setTranslation(*known, data.dstText, false);
    else if (data.status == TranslateFailed)
        m_Store->setTranslation(*known, QString(), true);
}
