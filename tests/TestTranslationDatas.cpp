/*
 * Exercises the caption model TranslationDatas through its public calls: partial recognition
 * results open or extend an entry, a final result moves it to Translating, and translation results
 * or failures are matched back to entries by sentence text. Each test builds its own model, so ids
 * start at 0 and entry indices equal ids. The last test checks the change log that views read:
 * revision(), changedSince() and clearCount().
 */
#include "TestMain.h"
#include "TranslationData.h"

namespace {
// Language codes shared by the tests; the model only compares them for equality.
const QString zh = QStringLiteral("zh");
const QString en = QStringLiteral("en");
} // namespace

class TestTranslationDatas : public QObject
{
    Q_OBJECT

private slots:
    void partialResultsShareAnEntry();
    void finalWithoutPartialStartsAnEntry();
    void repeatedSentenceReusesTranslation_data();
    void repeatedSentenceReusesTranslation();
    void translationResultMatchesEveryEntry();
    void translationResultMatchingNothing();
    void failureMarksUntranslatedEntries();
    void failureLeavesTranslatedEntry();
    void clearKeepsIdsUnique();
    void changeTracking();
};

void TestTranslationDatas::partialResultsShareAnEntry()
{
    TranslationDatas model;
    // A partial result with no open entry appends one, with id 0 because ids count up from zero in
    // each model.
    TranslationData d = model.updateRecognizingText(QStringLiteral("你"), zh, en);
    QCOMPARE(d.id, 0);
    QCOMPARE(d.status, int(Recognizing));
    QCOMPARE(model.count(), 1);

    // A second partial and then the final land on the same entry: the final returns id 0 again,
    // with the text replaced and status Translating.
    model.updateRecognizingText(QStringLiteral("你好"), zh, en);
    d = model.finishRecognizedText(QStringLiteral("你好。"), zh, en);
    QCOMPARE(d.id, 0);
    QCOMPARE(d.status, int(Translating));
    QCOMPARE(d.srcText, QStringLiteral("你好。"));

    // Once the entry is final, the next partial opens entry 1 and records its own pair (en to zh),
    // leaving entry 0 as it was.
    d = model.updateRecognizingText(QStringLiteral("再"), en, zh);
    QCOMPARE(model.count(), 2);
    QCOMPARE(d.id, 1);
    QCOMPARE(d.status, int(Recognizing));
    QCOMPARE(d.from, en);
    QCOMPARE(d.to, zh);
    QCOMPARE(model.at(0).status, int(Translating));
    QCOMPARE(model.at(0).srcText, QStringLiteral("你好。"));
}

void TestTranslationDatas::finalWithoutPartialStartsAnEntry()
{
    TranslationDatas model;
    // A final with no partial before it appends an entry directly in Translating, and so does the
    // second one, so finals never reuse a finished entry.
    model.finishRecognizedText(QStringLiteral("一"), zh, en);
    const TranslationData d = model.finishRecognizedText(QStringLiteral("二"), zh, QStringLiteral("jp"));
    QCOMPARE(model.count(), 2);
    QCOMPARE(d.id, 1);
    QCOMPARE(d.status, int(Translating));
    QCOMPARE(d.to, QStringLiteral("jp"));

    // Matched by text and by the zh to jp pair, so only entry 1 is answered; entry 0, with zh to
    // en, stays Translating.
    const TranslationData r =
        model.setTranslationResult(QStringLiteral("二"), QStringLiteral("ni"), zh, QStringLiteral("jp"));
    QCOMPARE(r.id, 1);
    QCOMPARE(r.status, int(Translated));
    QCOMPARE(model.at(1).dstText, QStringLiteral("ni"));
    QCOMPARE(model.at(0).status, int(Translating));
}

void TestTranslationDatas::repeatedSentenceReusesTranslation_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("dst");
    // Only the same text under the same pair reuses an answer; zh to de matches the pending third
    // entry, which has no translation yet, and en to en matches nothing, so both come out
    // Translating with empty text.
    QTest::newRow("same pair") << zh << en << int(Translated) << QStringLiteral("Hello again");
    QTest::newRow("other target") << zh << QStringLiteral("de") << int(Translating) << QString();
    QTest::newRow("other source") << en << en << int(Translating) << QString();
}

void TestTranslationDatas::repeatedSentenceReusesTranslation()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, status);
    QFETCH(QString, dst);

    TranslationDatas model;
    model.finishRecognizedText(QStringLiteral("你好"), zh, en);
    model.setTranslationResult(QStringLiteral("你好"), QStringLiteral("Hello"), zh, en);
    model.finishRecognizedText(QStringLiteral("你好"), zh, en);
    model.setTranslationResult(QStringLiteral("你好"), QStringLiteral("Hello again"), zh, en);
    // A third sentence still being translated does not count as an earlier translation.
    model.finishRecognizedText(QStringLiteral("你好"), zh, QStringLiteral("de"));

    // A reused answer still appends an entry, hence four entries in every row; the copied text is
    // the later "Hello again", not the first "Hello".
    const TranslationData d = model.finishRecognizedText(QStringLiteral("你好"), from, to);
    QCOMPARE(d.status, status);
    QCOMPARE(d.dstText, dst);
    QCOMPARE(model.count(), 4);
}

void TestTranslationDatas::translationResultMatchesEveryEntry()
{
    TranslationDatas model;
    model.finishRecognizedText(QStringLiteral("好"), zh, en);
    // Entry 0 fails first and gets failCount 1; entry 1 is then added for the same text and stays
    // Translating.
    model.setTranslationFailed(QStringLiteral("好"));
    model.finishRecognizedText(QStringLiteral("好"), zh, en);
    QCOMPARE(model.at(0).status, int(TranslateFailed));

    // One result updates every entry with that text and pair, the failed one included, and returns
    // the last match; the earlier failure count is kept, not reset.
    const TranslationData d =
        model.setTranslationResult(QStringLiteral("好"), QStringLiteral("Good"), zh, en);
    QCOMPARE(d.id, 1); // the last match
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(model.at(i).status, int(Translated));
        QCOMPARE(model.at(i).dstText, QStringLiteral("Good"));
    }
    QCOMPARE(model.at(0).failCount, 1);
}

void TestTranslationDatas::translationResultMatchingNothing()
{
    TranslationDatas model;
    model.finishRecognizedText(QStringLiteral("好"), zh, en);
    const quint64 revision = model.revision();
    // The pair is reversed, so no entry matches: the call returns a default TranslationData, with
    // empty text and a status equal to Recognizing, and leaves both the entry and the revision
    // untouched.
    const TranslationData d =
        model.setTranslationResult(QStringLiteral("好"), QStringLiteral("Good"), en, zh);
    QCOMPARE(d.srcText, QString());
    QCOMPARE(d.status, int(Recognizing));
    QCOMPARE(model.at(0).status, int(Translating));
    QCOMPARE(model.revision(), revision);
}

void TestTranslationDatas::failureMarksUntranslatedEntries()
{
    TranslationDatas model;
    model.finishRecognizedText(QStringLiteral("好"), zh, en);
    model.finishRecognizedText(QStringLiteral("不"), zh, en);
    model.finishRecognizedText(QStringLiteral("好"), zh, en);
    // Failure takes only the text, so entries 0 and 2 turn TranslateFailed while the other
    // sentence at index 1 is untouched; the returned entry is the first match. A second failure
    // raises its count to 2.
    const TranslationData d = model.setTranslationFailed(QStringLiteral("好"));
    QCOMPARE(d.id, 0); // the older entry
    QCOMPARE(d.failCount, 1);
    QCOMPARE(model.at(0).status, int(TranslateFailed));
    QCOMPARE(model.at(2).status, int(TranslateFailed));
    QCOMPARE(model.at(2).failCount, 1);
    QCOMPARE(model.at(1).status, int(Translating));
    model.setTranslationFailed(QStringLiteral("好"));
    QCOMPARE(model.at(0).failCount, 2);
}

void TestTranslationDatas::failureLeavesTranslatedEntry()
{
    TranslationDatas model;
    model.finishRecognizedText(QStringLiteral("好"), zh, en);
    model.setTranslationResult(QStringLiteral("好"), QStringLiteral("Good"), zh, en);
    // A failure for a sentence already translated changes nothing, yet the unchanged entry is
    // still returned.
    const TranslationData d = model.setTranslationFailed(QStringLiteral("好"));
    QCOMPARE(d.status, int(Translated));
    QCOMPARE(d.dstText, QStringLiteral("Good"));
    QCOMPARE(d.failCount, 0);
    QCOMPARE(model.at(0).status, int(Translated));
}

void TestTranslationDatas::clearKeepsIdsUnique()
{
    TranslationDatas model;
    model.finishRecognizedText(QStringLiteral("一"), zh, en);
    model.finishRecognizedText(QStringLiteral("二"), zh, en);
    // clear() empties the entries but not the id counter: two ids were handed out, so the next
    // entry gets id 2.
    model.clear();
    QCOMPARE(model.count(), 0);
    const TranslationData d = model.updateRecognizingText(QStringLiteral("三"), zh, en);
    QCOMPARE(d.id, 2);
    QCOMPARE(model.count(), 1);
}

void TestTranslationDatas::changeTracking()
{
    TranslationDatas model;
    // Two changes to the one entry appear once in changedSince(0); at the current revision nothing
    // is pending.
    model.updateRecognizingText(QStringLiteral("一"), zh, en);
    model.finishRecognizedText(QStringLiteral("一"), zh, en);
    const quint64 r1 = model.revision();
    QCOMPARE(model.changedSince(0), QVector<int>{0});
    QVERIFY(model.changedSince(r1).isEmpty());

    // Two partials for entry 1 still list it once.
    model.updateRecognizingText(QStringLiteral("二"), zh, en);
    model.updateRecognizingText(QStringLiteral("二三"), zh, en);
    QCOMPARE(model.changedSince(r1), QVector<int>{1});
    const quint64 r2 = model.revision();
    // Since r1 entry 1 changed, then 0, then 1 again, yet the result is {0, 1}: indices come
    // sorted and without repeats, not in change order.
    model.setTranslationResult(QStringLiteral("一"), QStringLiteral("one"), zh, en);
    model.updateRecognizingText(QStringLiteral("二三四"), zh, en);
    QCOMPARE(model.changedSince(r2), (QVector<int>{0, 1}));
    QCOMPARE(model.changedSince(r1), (QVector<int>{0, 1}));

    // Each clear() raises clearCount() by exactly one.
    const int clears = model.clearCount();
    model.clear();
    QCOMPARE(model.clearCount(), clears + 1);
}

TALVIK_TEST_MAIN(TestTranslationDatas)
#include "TestTranslationDatas.moc"
