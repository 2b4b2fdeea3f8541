/*
 * Checks that CaptionRenderer, which keeps a QTextBrowser in step with the TranslationDatas
 * caption model, shows the same document as a browser refilled with the model's whole HTML.
 * Scripted steps from apply, random sessions and bulk changes drive the shared model and
 * ConfigManager singletons. After each refresh, CaptionViews::difference compares the two
 * documents, their scroll ranges and positions, and whether the end is in view. Other tests mark
 * text blocks with a user state to show that an update rebuilds only the blocks of the changed
 * entry. init resets both singletons before and after every test, since their state outlives each
 * test.
 */
#include "CaptionDocumentCheck.h"
#include "CaptionRenderer.h"
#include "ConfigManager.h"
#include "TestMain.h"
#include "TranslationData.h"

#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// Source and target language passed to every model call, so entries in all tests share one
// language pair.
const QString zh = QStringLiteral("zh");
const QString en = QStringLiteral("en");

// Texts that the HTML importer treats in special ways: blanks it drops, separators that start
// blocks or lines, markup and entities that must stay text, characters outside the BMP.
QStringList awkwardTexts()
{
    // With a fixed seed the random test picks texts by index into this list, so reordering or
    // adding entries changes every random session.
    return {
        QStringLiteral("你好，今天我们讲语音识别。"),
        QStringLiteral("Hello world"),
        QString(),
        QStringLiteral(" "),
        QStringLiteral("\t \r\n"),
        QStringLiteral("line\u2028"),
        QStringLiteral("\u2028"),
        QStringLiteral("one\u2029two"),
        QStringLiteral("\u2029"),
        QStringLiteral("end\u2029"),
        QStringLiteral("x\n y"),
        QStringLiteral("<b>bold</b> & <i>"),
        QStringLiteral("&amp; &lt;div&gt;"),
        QStringLiteral("'quoted' \"double\""),
        QStringLiteral("\u00a0"),
        QStringLiteral("\u200b"),
        QStringLiteral("\u3000"),
        QStringLiteral("😀"),
        QString(QChar(0)),
        QStringLiteral("  leading and trailing  "),
        QStringLiteral("\ufdd0frame\ufdd1"),
        QStringLiteral("\ufffc"),
        QStringLiteral("</div><div>"),
    };
}

} // namespace

// Two views of the caption model side by side: one refreshed the plain way, by setting the whole
// caption HTML, and one kept by a CaptionRenderer. Both must always show the same document.
class CaptionViews : public QWidget
{
public:
    // mini selects the caption-bar layout over the main-window one and is given both to toHtml and
    // to the renderer, so both views build the same kind of document.
    explicit CaptionViews(bool mini)
        : m_Mini(mini)
        , m_Whole(new QTextBrowser(this))
        , m_Incremental(new QTextBrowser(this))
        , m_Renderer(new CaptionRenderer(m_Incremental, mini))
    {
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(m_Whole);
        layout->addWidget(m_Incremental);
        // The vertical layout gives both browsers the same width, so lines wrap alike and
        // scroll-bar maxima can be compared; show() gives the viewports real geometry for the
        // scroll and cursor checks.
        resize(1200, 400);
        show();
    }

    void refreshWhole()
    {
        // Refilling the whole document and then moving the cursor to End scrolls the newest
        // caption into view; this is the result the incremental view must match.
        m_Whole->setText(TranslationDatas::instance()->toHtml(m_Mini));
        m_Whole->moveCursor(QTextCursor::End, QTextCursor::MoveAnchor);
    }

    void refreshIncremental()
    {
        // update must come before scrollToEnd; scrolling first would aim at the end of the
        // document as it stood before the change.
        m_Renderer->update();
        m_Renderer->scrollToEnd();
    }

    void refreshBoth()
    {
        refreshWhole();
        refreshIncremental();
    }

    // Returns an empty string when the views agree, otherwise the first difference found, checked
    // in order: document content, then scroll range and position, then whether the end is visible.
    QString difference() const
    {
        const QString difference = captionDocumentDifference(m_Whole->document(), m_Incremental->document());
        if (!difference.isEmpty())
            return difference;
        const QScrollBar *whole = m_Whole->verticalScrollBar();
        const QScrollBar *incremental = m_Incremental->verticalScrollBar();
        // maximum reflects the laid-out height of the whole document and value the scroll
        // position, so a block with a different height shows up here even when the text matches.
        if (whole->maximum() != incremental->maximum() || whole->value() != incremental->value())
            return QStringLiteral("scrolled to %1 of %2, expected %3 of %4")
                .arg(incremental->value())
                .arg(incremental->maximum())
                .arg(whole->value())
                .arg(whole->maximum());
        // Scrolled so that the newest caption, where the cursor stands, is in view.
        if (!m_Incremental->textCursor().atEnd() ||
            !m_Incremental->viewport()->rect().contains(m_Incremental->cursorRect()))
            return QStringLiteral("the end is not in view");
        return QString();
    }

    // Exposed so tests can mark blocks of the incremental document and see which ones an update
    // rebuilt.
    QTextBrowser *incremental() const { return m_Incremental; }
    CaptionRenderer *renderer() const { return m_Renderer; }

private:
    const bool m_Mini;
    QTextBrowser *m_Whole;
    QTextBrowser *m_Incremental;
    CaptionRenderer *m_Renderer;
};

class TestCaptionRenderer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sessionLooksTheSame_data();
    void sessionLooksTheSame();
    void randomSessionLooksTheSame_data();
    void randomSessionLooksTheSame();
    void catchesUpAfterManyChanges();
    void partialResultLeavesEarlierEntriesAlone();
    void lateTranslationTouchesOnlyItsEntry();
    void endsWithText_data();
    void endsWithText();

private:
    static void apply(const QString &step);
};

// Empties the model and sets colour, size and course mode to fixed values; m_FromCourse is written
// as a field, not through a setter.
void TestCaptionRenderer::init()
{
    TranslationDatas::instance()->clear();
    ConfigManager *config = ConfigManager::instance();
    config->setTextColor(QColor(Qt::white));
    config->setTextSize(28);
    config->m_FromCourse = false;
}

void TestCaptionRenderer::cleanup()
{
    // Resets again so that state a test changed does not leak into the next test.
    init();
}

// One step of a scripted session: "p:text" partial result, "f:text" final result,
// "t:source=>translation" translation result, "x:source" failed translation, "clear",
// "color:#rrggbb", "size:n", "course:0|1".
void TestCaptionRenderer::apply(const QString &step)
{
    // The kind is the text before the first colon and the argument everything after it, so colons
    // inside caption text survive; "clear" has no colon and an empty argument.
    TranslationDatas *model = TranslationDatas::instance();
    ConfigManager *config = ConfigManager::instance();
    const int colon = step.indexOf(QLatin1Char(':'));
    const QString kind = colon < 0 ? step : step.left(colon);
    const QString argument = colon < 0 ? QString() : step.mid(colon + 1);
    if (kind == QLatin1String("p")) {
        model->updateRecognizingText(argument, zh, en);
    } else if (kind == QLatin1String("f")) {
        model->finishRecognizedText(argument, zh, en);
    } else if (kind == QLatin1String("t")) {
        // The first "=>" splits source from translation: "t:一=>One" gives "一" and "One", and
        // "t:=>" gives two empty strings.
        const int arrow = argument.indexOf(QLatin1String("=>"));
        model->setTranslationResult(argument.left(arrow), argument.mid(arrow + 2), zh, en);
    } else if (kind == QLatin1String("x")) {
        model->setTranslationFailed(argument);
    } else if (kind == QLatin1String("clear")) {
        model->clear();
    } else if (kind == QLatin1String("color")) {
        config->setTextColor(QColor(argument));
    } else if (kind == QLatin1String("size")) {
        config->setTextSize(argument.toInt());
    } else if (kind == QLatin1String("course")) {
        config->m_FromCourse = argument == QLatin1String("1");
    } else {
        // QFAIL records the failure and returns from apply only.
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

void TestCaptionRenderer::sessionLooksTheSame_data()
{
    QTest::addColumn<bool>("mini");
    QTest::addColumn<QStringList>("steps");

    // The first sentence is finalised a second time after it was translated, which exercises a
    // repeated final result for an entry that already has a translation.
    const QStringList ordinary = {
        QStringLiteral("p:今天"),
        QStringLiteral("p:今天我们"),
        QStringLiteral("f:今天我们讲语音识别。"),
        QStringLiteral("p:首先"),
        QStringLiteral("t:今天我们讲语音识别。=>Today we talk about speech recognition."),
        QStringLiteral("p:首先是声学模型"),
        QStringLiteral("f:首先是声学模型。"),
        QStringLiteral("t:首先是声学模型。=>First, the acoustic model."),
        QStringLiteral("f:今天我们讲语音识别。"),
        QStringLiteral("p:然后"),
    };
    // The same steps run in both layouts, since the main window and the caption bar build
    // different HTML.
    QTest::newRow("main window, ordinary session") << false << ordinary;
    QTest::newRow("caption bar, ordinary session") << true << ordinary;

    // Translations that are empty or blank, later replaced by real ones, together with an empty
    // partial, final and translation.
    const QStringList blankTranslations = {
        QStringLiteral("f:一"),      QStringLiteral("t:一=>"),      QStringLiteral("p:二"),
        QStringLiteral("f:二"),      QStringLiteral("t:二=>   "),   QStringLiteral("f:三"),
        QStringLiteral("t:一=>One"), QStringLiteral("t:三=>"),      QStringLiteral("t:二=>Two"),
        QStringLiteral("p:"),        QStringLiteral("f:"),          QStringLiteral("t:=>"),
        QStringLiteral("p:四"),      QStringLiteral("t:三=>Three"),
    };
    QTest::newRow("main window, blank lines join and split entries") << false << blankTranslations;
    QTest::newRow("caption bar, blank lines join and split entries") << true << blankTranslations;

    // Paragraph and line separators, HTML markup, entities and CR LF in captions and translations,
    // ending with a failed translation.
    QTest::newRow("separators and markup") << false
                                           << QStringList{
                                                  QStringLiteral("p:one\u2029two"),
                                                  QStringLiteral("f:one\u2029two\u2029"),
                                                  QStringLiteral("t:one\u2029two\u2029=>\u2029"),
                                                  QStringLiteral("f:<b>bold</b> & co"),
                                                  QStringLiteral("t:<b>bold</b> & co=>line\u2028"),
                                                  QStringLiteral("f:\u2028"),
                                                  QStringLiteral("t:\u2028=>\u2028"),
                                                  QStringLiteral("p:x\n y\r\n"),
                                                  QStringLiteral("f:&amp; 'q'"),
                                                  QStringLiteral("x:&amp; 'q'"),
                                              };

    // The same sentence is finalised several times, and translations fail and succeed for it in
    // turn.
    QTest::newRow("failures and repeated sentences")
        << true
        << QStringList{
               QStringLiteral("f:好的"),     QStringLiteral("f:好的"), QStringLiteral("x:好的"),
               QStringLiteral("t:好的=>OK"), QStringLiteral("f:好的"), QStringLiteral("x:好的"),
               QStringLiteral("p:谢谢"),
           };

    // Clears the model and toggles course mode between partial and final results.
    QTest::newRow("clear, welcome and course")
        << false
        << QStringList{
               QStringLiteral("p:一"), QStringLiteral("clear"), QStringLiteral("course:1"),
               QStringLiteral("p:二"), QStringLiteral("clear"), QStringLiteral("course:0"),
               QStringLiteral("f:三"),
           };

    // Changes the text colour and size in the middle of a session, then translates an older entry.
    QTest::newRow("colour and size change")
        << true
        << QStringList{
               QStringLiteral("f:一"),   QStringLiteral("p:二"),    QStringLiteral("color:#ff8000"),
               QStringLiteral("p:二三"), QStringLiteral("size:20"), QStringLiteral("t:一=>One"),
           };
}

void TestCaptionRenderer::sessionLooksTheSame()
{
    QFETCH(bool, mini);
    QFETCH(QStringList, steps);

    CaptionViews views(mini);
    // Compares once before any step, so the starting document is checked as well.
    views.refreshBoth();
    QVERIFY2(views.difference().isEmpty(), qPrintable(views.difference()));
    for (const QString &step : qAsConst(steps)) {
        apply(step);
        views.refreshBoth();
        // A failure message starts with the step just applied, which shows where the views first
        // differ.
        QVERIFY2(views.difference().isEmpty(), qPrintable(step + QStringLiteral(": ") + views.difference()));
    }
}

void TestCaptionRenderer::randomSessionLooksTheSame_data()
{
    QTest::addColumn<bool>("mini");
    QTest::addColumn<quint32>("seed");
    // Four fixed seeds per layout make every random session reproducible.
    for (quint32 seed = 1; seed <= 4; ++seed) {
        QTest::addRow("main window, seed %u", seed) << false << seed;
        QTest::addRow("caption bar, seed %u", seed) << true << seed;
    }
}

void TestCaptionRenderer::randomSessionLooksTheSame()
{
    QFETCH(bool, mini);
    QFETCH(quint32, seed);

    QRandomGenerator random(seed);
    const QStringList texts = awkwardTexts();
    const auto anyText = [&] {
        return texts.at(random.bounded(texts.size()));
    };
    TranslationDatas *model = TranslationDatas::instance();
    CaptionViews views(mini);
    for (int step = 0; step < 160; ++step) {
        // Roll shares: 35 partial, 17 final, 28 translation, 10 failure, 2 clear, 3 colour, 3
        // size, 2 course; with an empty model, rolls from 52 to 89 fall through to clear.
        const int dice = random.bounded(100);
        if (dice < 35) {
            model->updateRecognizingText(anyText(), zh, en);
        } else if (dice < 52) {
            model->finishRecognizedText(anyText(), zh, en);
        } else if (dice < 80 && model->count() > 0) {
            // Translations mostly arrive for recent entries, sometimes for old ones.
            const int back = random.bounded(100) < 80 ? random.bounded(qMin(3, model->count())) : 0;
            const int index = back ? model->count() - 1 - back : random.bounded(model->count());
            model->setTranslationResult(model->at(index).srcText, anyText(), zh, en);
        } else if (dice < 90 && model->count() > 0) {
            model->setTranslationFailed(model->at(random.bounded(model->count())).srcText);
        } else if (dice < 92) {
            model->clear();
        } else if (dice < 95) {
            // Takes the low 24 bits as RGB; fromRgb makes the colour opaque.
            ConfigManager::instance()->setTextColor(QColor::fromRgb(random.generate() & 0xffffff));
        } else if (dice < 98) {
            // Sizes from 14 to 43.
            ConfigManager::instance()->setTextSize(14 + random.bounded(30));
        } else {
            ConfigManager::instance()->m_FromCourse = !ConfigManager::instance()->isFromCourse();
        }
        // Now and then several changes pile up before a refresh, as while a window is hidden.
        if (random.bounded(100) < 70) {
            views.refreshBoth();
            QVERIFY2(views.difference().isEmpty(),
                     qPrintable(QStringLiteral("step %1: ").arg(step) + views.difference()));
        }
    }
}

// After one refresh, 40 sentences are added, each with a partial and a final result; then the
// first entry gets a late translation, and a single refresh must catch up on all of it.
void TestCaptionRenderer::catchesUpAfterManyChanges()
{
    TranslationDatas *model = TranslationDatas::instance();
    CaptionViews views(true);
    model->finishRecognizedText(QStringLiteral("第一句"), zh, en);
    views.refreshBoth();

    for (int i = 0; i < 40; ++i) {
        const QString sentence = QStringLiteral("第%1句").arg(i + 2);
        model->updateRecognizingText(sentence.left(2), zh, en);
        model->finishRecognizedText(sentence, zh, en);
        // Translates two of every three sentences; i = 0, 3, 6 and so on stay untranslated.
        if (i % 3)
            model->setTranslationResult(sentence, QStringLiteral("Sentence %1").arg(i + 2), zh, en);
    }
    model->setTranslationResult(QStringLiteral("第一句"), QStringLiteral("The first sentence"), zh, en);
    views.refreshBoth();
    QVERIFY2(views.difference().isEmpty(), qPrintable(views.difference()));
}

void TestCaptionRenderer::partialResultLeavesEarlierEntriesAlone()
{
    TranslationDatas *model = TranslationDatas::instance();
    for (int i = 0; i < 50; ++i) {
        model->finishRecognizedText(QStringLiteral("句子 %1").arg(i), zh, en);
        model->setTranslationResult(QStringLiteral("句子 %1").arg(i), QStringLiteral("Sentence %1").arg(i),
                                    zh, en);
    }
    model->updateRecognizingText(QStringLiteral("最后"), zh, en);
    CaptionViews views(false);
    views.refreshBoth();

    // Marks on every block of the older entries; a block that is rebuilt loses its mark. The
    // last block before the changed entry may be merged and split again.
    QTextDocument *document = views.incremental()->document();
    // The last three blocks hold the partial entry and the block before it, which may be rebuilt;
    // every earlier block must survive the update.
    const int olderBlocks = document->blockCount() - 3;
    // 7 serves as a mark; a block created anew starts with Qt's default user state of -1.
    for (QTextBlock block = document->begin(); block.blockNumber() < olderBlocks; block = block.next())
        block.setUserState(7);
    int firstChange = -1;
    // Records the smallest position any edit started at during the update.
    connect(document, &QTextDocument::contentsChange, this, [&](int position, int, int) {
        if (firstChange < 0 || position < firstChange)
            firstChange = position;
    });

    model->updateRecognizingText(QStringLiteral("最后一句话"), zh, en);
    views.refreshBoth();
    for (QTextBlock block = document->begin(); block.blockNumber() < olderBlocks; block = block.next()) {
        QVERIFY2(block.userState() == 7,
                 qPrintable(QStringLiteral("block %1 rebuilt").arg(block.blockNumber())));
        // Restores the default state before the documents are compared.
        block.setUserState(-1);
    }
    // The minus one allows an edit that starts at the separator ending the last marked block: if
    // that block begins at 500, an edit from 499 passes.
    QVERIFY(firstChange >= document->findBlockByNumber(olderBlocks).position() - 1);
    QVERIFY2(views.difference().isEmpty(), qPrintable(views.difference()));
}

void TestCaptionRenderer::lateTranslationTouchesOnlyItsEntry()
{
    TranslationDatas *model = TranslationDatas::instance();
    // Thirty untranslated entries, shown in the caption bar.
    for (int i = 0; i < 30; ++i)
        model->finishRecognizedText(QStringLiteral("句子 %1").arg(i), zh, en);
    CaptionViews views(true);
    views.refreshBoth();

    QTextDocument *document = views.incremental()->document();
    // Marks every block, so any block rebuilt by the late translation loses its mark.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        block.setUserState(7);

    // Entry 10 takes blocks 20 and 21, which are built anew; block 19, before them, may be
    // merged and split again; the others stay as they are.
    model->setTranslationResult(QStringLiteral("句子 10"), QStringLiteral("Sentence 10"), zh, en);
    views.refreshBoth();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const int number = block.blockNumber();
        // Block 19 is checked neither way, since it may or may not be rebuilt.
        if (number == 20 || number == 21)
            QVERIFY2(block.userState() != 7, qPrintable(QStringLiteral("block %1 kept").arg(number)));
        else if (number != 19)
            QVERIFY2(block.userState() == 7, qPrintable(QStringLiteral("block %1 rebuilt").arg(number)));
        block.setUserState(-1);
    }
    QVERIFY2(views.difference().isEmpty(), qPrintable(views.difference()));
}

void TestCaptionRenderer::endsWithText_data()
{
    // The status is stored as an int, so the last row can pass a value that none of the named
    // statuses uses.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("translation");
    QTest::addColumn<bool>("expected");

    // For statuses other than Translated, the expected result is true even with an empty
    // translation.
    QTest::newRow("recognising") << int(Recognizing) << QString() << true;
    QTest::newRow("translating") << int(Translating) << QString() << true;
    QTest::newRow("failed") << int(TranslateFailed) << QString() << true;
    QTest::newRow("translated") << int(Translated) << QStringLiteral("Hello") << true;
    // For Translated, the result depends on the end of the translation: blanks, separators or a
    // frame mark at the end give false, while punctuation or a word after a break gives true.
    QTest::newRow("translated to punctuation") << int(Translated) << QStringLiteral(" .") << true;
    QTest::newRow("translated to nothing") << int(Translated) << QString() << false;
    QTest::newRow("translated to blanks") << int(Translated) << QStringLiteral(" \t\u3000\u2028") << false;
    QTest::newRow("translated to a paragraph separator")
        << int(Translated) << QStringLiteral("\u2029") << false;
    QTest::newRow("translation ending in a paragraph break")
        << int(Translated) << QStringLiteral("end\u2029 ") << false;
    QTest::newRow("translation ending in a frame mark")
        << int(Translated) << QStringLiteral("end\ufdd1") << false;
    QTest::newRow("break before the last word") << int(Translated) << QStringLiteral("one\u2029two") << true;
    // A status outside the named ones gives false, even with a translation.
    QTest::newRow("unknown status") << 1 << QStringLiteral("Hello") << false;
}

void TestCaptionRenderer::endsWithText()
{
    QFETCH(int, status);
    QFETCH(QString, translation);
    QFETCH(bool, expected);

    // endsWithText is static and gets the entry directly, without the model or a renderer.
    TranslationData data;
    data.srcText = QStringLiteral("源");
    data.dstText = translation;
    data.status = status;
    QCOMPARE(CaptionRenderer::endsWithText(data), expected);
}

TALVIK_TEST_MAIN(TestCaptionRenderer)
#include "TestCaptionRenderer.moc"
