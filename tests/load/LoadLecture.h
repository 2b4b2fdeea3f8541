#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QVector>

class QTimer;
class RecognitionStandIn;
class TranslationStandIn;

// A lecture as both cloud services deliver it, compressed in time: every 2 s of lecture time one
// sentence, spoken as 10 partial results (5 a second, each a longer prefix of the sentence) and
// then its final result, every sentence different, so that the captions really accumulate. An
// hour is 1,800 sentences: 18,000 partial and 1,800 final results, and 1,800 translations.
//
// The results go to the recognition stand-in's client at `speedUp` times the lecture's pace
// (20: an hour in 3 minutes); the translation stand-in is given every sentence's translation, so
// each final sentence's request is answered with it. Sentences are Chinese, some with English
// terms, and some English, as a lecturer switches languages.
class LoadLecture : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSentenceMs = 2000;
    static constexpr int kPartialsPerSentence = 10;
    static constexpr int kResultsPerSentence = kPartialsPerSentence + 1;

    struct Sentence
    {
        QString source;
        QString translation;
    };
    // `count` different sentences, each at least kResultsPerSentence characters long (so every
    // partial result is longer than the one before). The same for every call.
    static QVector<Sentence> sentences(int count);

    // One result message.
    struct Result
    {
        int sentence = 0;   // index of the sentence: the caption entry's id in the program
        bool final = false; // FIN_TEXT, else MID_TEXT
        int length = 0;     // characters of the sentence sent (the whole one for a final)
        qint64 dueMs = 0;   // lecture time
    };

    LoadLecture(RecognitionStandIn *recognition, TranslationStandIn *translation, int minutes, double speedUp,
                QObject *parent = nullptr);

    const QVector<Sentence> &lectureSentences() const { return m_Sentences; }
    const QVector<Result> &results() const { return m_Results; }
    double speedUp() const { return m_SpeedUp; }
    // Wall time the whole lecture takes.
    qint64 durationMs() const;

    // Starts sending; results that fall due together (a late timer) go out one after the other.
    void start();
    bool isStarted() const { return m_Clock.isValid(); }
    // RecognitionStandIn::nowNs() when the lecture started: result i falls due
    // results().at(i).dueMs / speedUp() milliseconds later.
    qint64 startNs() const { return m_StartNs; }
    bool isFinished() const { return m_Next == m_Results.size(); }
    // Results handed to the stand-in so far; those it could not send (no client) are counted in
    // sendFailures() and not sent again.
    int sentCount() const { return m_Next; }
    int sendFailures() const { return m_SendFailures; }
    // RecognitionStandIn::nowNs() right after each sent result, by result index.
    const QVector<qint64> &sentNs() const { return m_SentNs; }
    // Whether result i went out on its own or first of the results sent together (a late timer
    // sends all that fell due), as opposed to right after the one before it.
    bool startsBatch(int index) const { return m_BatchStarts.at(index); }

signals:
    void sig_Finished();

private:
    void sendDue();

    RecognitionStandIn *m_Recognition;
    QVector<Sentence> m_Sentences;
    QVector<Result> m_Results;
    QVector<qint64> m_SentNs;
    QVector<bool> m_BatchStarts;
    double m_SpeedUp;
    QElapsedTimer m_Clock;
    qint64 m_StartNs = 0;
    QTimer *m_Timer;
    int m_Next = 0;
    int m_SendFailures = 0;
};
