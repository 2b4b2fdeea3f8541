#pragma once

#include <QObject>
#include <QString>
#include <QVector>

enum TranslationStatus
{
    Recognizing = 0,
    Translating = 2,
    Translated = 3,
    TranslateFailed = 4,
};

// One caption entry: a spoken sentence, its translation and its progress.
struct TranslationData
{
    QString srcText;
    QString dstText;
    QString from;
    QString to;
    int id = 0;
    int status = Recognizing;
    int failCount = 0;

    // The entry's block of caption HTML; mini selects the caption bar's sizes.
    QString toHtml(bool mini) const;
};

// The captions of the whole run, oldest first.
class TranslationDatas : public QObject
{
    Q_OBJECT

public:
    static TranslationDatas *instance();

    explicit TranslationDatas(QObject *parent = nullptr);

    TranslationData updateRecognizingText(const QString &text, const QString &from, const QString &to);
    TranslationData finishRecognizedText(const QString &text, const QString &from, const QString &to);
    TranslationData setTranslationResult(const QString &srcText, const QString &dstText, const QString &from,
                                         const QString &to);
    // The sentence under this pair will not be translated.
    TranslationData setTranslationFailed(const QString &srcText, const QString &from, const QString &to);
    // ... under any pair.
    TranslationData setTranslationFailed(const QString &srcText);
    void clear();

    // The whole caption document: every entry, or the welcome entry while there is none.
    QString toHtml(bool mini) const;

    int count() const { return m_Datas.size(); }
    const TranslationData &at(int index) const { return m_Datas.at(index); }
    // The entry shown while the list is empty.
    static TranslationData welcomeData();

    // Change tracking for views that update incrementally. revision() grows with every change
    // to an entry; clearCount() grows with every clear, which invalidates earlier revisions.
    quint64 revision() const { return m_Revision; }
    int clearCount() const { return m_ClearCount; }
    // Indices of the entries changed after the given revision, ascending, each once.
    QVector<int> changedSince(quint64 revision) const;

private:
    TranslationData &lastData();
    TranslationData &appendData();
    // The entry being recognised (a new one after a finished entry), holding this text and pair.
    TranslationData &recognizingEntry(const QString &text, const QString &from, const QString &to);
    void markChanged(int index);

    QVector<TranslationData> m_Datas;
    int m_NextId = 0;
    struct Change
    {
        quint64 revision;
        int index;
    };
    // Consecutive changes of one entry share a record, so the log grows with the entries,
    // not with the partial results.
    QVector<Change> m_ChangeLog;
    quint64 m_Revision = 0;
    int m_ClearCount = 0;
};
