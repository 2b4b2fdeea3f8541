/*
 * Checks the HTML that TranslationDatas::toHtml builds for the caption window, against markup
 * written out by hand in the helpers. The document is one div holding an entry block per sentence.
 * Each block takes its margin, font size and colour from the window (main or mini) and from
 * ConfigManager, and ends with a translation or a status note. init resets the shared
 * ConfigManager before each test. The last test renders the output in a QTextBrowser to show that
 * markup in spoken text stays text.
 */
#include "ConfigManager.h"
#include "TestMain.h"
#include "TranslationData.h"

#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

namespace {

// The entry block, written out by hand so that a change of the template shows here.
QString entry(int margin, int size, const char *colour, const QString &src, const QString &tail)
{
    // The tail from translation or status leaves its own div open. The two closing tags end that
    // div and then the entry's outer div.
    return QStringLiteral("<div style=\"margin-top:") + QString::number(margin) +
           QStringLiteral("px;margin-left:40px;margin-right:40px;font-size: ") + QString::number(size) +
           QStringLiteral("px;font-family: PingFangSC, PingFangSC-Regular;font-weight: 500;text-align: "
                          "left;color:") +
           QLatin1String(colour) +
           QStringLiteral(
               ";\" text-shadow: 0px 1px 2px 0px rgba(0,0,0,0.50); ><div style=\"margin-bottom:4px;\">") +
           src + QStringLiteral("</div>") + tail + QStringLiteral("</div></div>");
}

// The size is passed apart from the entry's font size because it differs, e.g. 36 against 38 in
// the main window.
QString status(int size, const QString &note)
{
    return QStringLiteral("<div style=\"font-size:") + QString::number(size) + QStringLiteral("px;\">") +
           note;
}

QString translation(const QString &dst)
{
    return QStringLiteral("<div>") + dst;
}

QString document(const QString &blocks)
{
    return QStringLiteral("<div>") + blocks + QStringLiteral("</div>");
}

} // namespace

class TestCaptionHtml : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void welcome_data();
    void welcome();
    void entries_data();
    void entries();
    void configuredColour();
    void markupIsShownAsText_data();
    void markupIsShownAsText();
};

void TestCaptionHtml::init()
{
    // The singleton is shared by every test and every model built here, so size, colour and course
    // flag are restored each time.
    ConfigManager *config = ConfigManager::instance();
    config->m_FromCourse = false;
    config->setTextSize(28);
    config->setTextColor(Qt::white);
}

void TestCaptionHtml::welcome_data()
{
    QTest::addColumn<bool>("course");
    QTest::addColumn<bool>("mini");
    QTest::addColumn<QString>("expected");
    const QString branded = QStringLiteral("欢迎使用Talvik同声翻译");
    const QString brandedEn = QStringLiteral("Welcome to Talvik simultaneous translation");
    const QString plain = QStringLiteral("欢迎使用同声翻译");
    const QString plainEn = QStringLiteral("Welcome to simultaneous translation");
    // The main window uses margin 26 and size 38, and the mini window margin 16 and size 28, the
    // text size set in init. Course mode drops the brand from the welcome text.
    QTest::newRow("main") << false << false
                          << document(entry(26, 38, "#ffffff", branded, translation(brandedEn)));
    QTest::newRow("mini") << false << true
                          << document(entry(16, 28, "#ffffff", branded, translation(brandedEn)));
    QTest::newRow("course main") << true << false
                                 << document(entry(26, 38, "#ffffff", plain, translation(plainEn)));
    QTest::newRow("course mini") << true << true
                                 << document(entry(16, 28, "#ffffff", plain, translation(plainEn)));
}

void TestCaptionHtml::welcome()
{
    QFETCH(bool, course);
    QFETCH(bool, mini);
    QFETCH(QString, expected);
    ConfigManager::instance()->m_FromCourse = course;

    TranslationDatas model;
    QCOMPARE(model.toHtml(mini), expected);
    // After clear the welcome entry returns.
    model.finishRecognizedText(QStringLiteral("x"), QStringLiteral("zh"), QStringLiteral("en"));
    // A recognized sentence replaces the welcome entry, and clear must restore it exactly.
    QVERIFY(model.toHtml(mini) != expected);
    model.clear();
    QCOMPARE(model.toHtml(mini), expected);
}

void TestCaptionHtml::entries_data()
{
    QTest::addColumn<bool>("mini");
    QTest::addColumn<QString>("expected");
    // Text size 20 in the configuration: the main window keeps its own sizes.
    const QString a = QStringLiteral("第一句");
    const QString b = QStringLiteral("第二句");
    const QString c = QStringLiteral("第三句");
    const QString d = QStringLiteral("第四句");
    const QString e = QStringLiteral("第五句");
    const auto blocks = [&](int margin, int size, int statusSize) {
        return document(
            entry(margin, size, "#ffffff", a, translation(QStringLiteral("First"))) +
            entry(margin, size, "#ffffff", b, status(statusSize, QStringLiteral("(翻译失败！)"))) +
            entry(margin, size, "#ffffff", c, status(statusSize, QStringLiteral("(正在翻译...)"))) +
            entry(margin, size, "#ffffff", d, translation(QString())) +
            entry(margin, size, "#ffffff", e, status(statusSize, QStringLiteral("(正在识别...)"))));
    };
    // At text size 20 the main window still uses 38 and 36. The mini window follows the
    // configuration: 20 for text and 19 for status notes.
    QTest::newRow("main") << false << blocks(26, 38, 36);
    QTest::newRow("mini") << true << blocks(16, 20, 19);
}

void TestCaptionHtml::entries()
{
    QFETCH(bool, mini);
    QFETCH(QString, expected);
    ConfigManager::instance()->setTextSize(20);
    const QString zh = QStringLiteral("zh");
    const QString en = QStringLiteral("en");

    TranslationDatas model;
    // Each result finds its entry by source text. The first is translated and the second failed.
    // The third awaits translation, the fourth got an empty translation and still shows an empty
    // translation div, and the fifth is still being recognized.
    model.finishRecognizedText(QStringLiteral("第一句"), zh, en);
    model.setTranslationResult(QStringLiteral("第一句"), QStringLiteral("First"), zh, en);
    model.finishRecognizedText(QStringLiteral("第二句"), zh, en);
    model.setTranslationFailed(QStringLiteral("第二句"));
    model.finishRecognizedText(QStringLiteral("第三句"), zh, en);
    model.finishRecognizedText(QStringLiteral("第四句"), zh, en);
    model.setTranslationResult(QStringLiteral("第四句"), QString(), zh, en);
    model.updateRecognizingText(QStringLiteral("第五句"), zh, en);
    QCOMPARE(model.toHtml(mini), expected);
}

void TestCaptionHtml::configuredColour()
{
    // The alpha of 10 is dropped, so both windows write #599cff.
    ConfigManager::instance()->setTextColor(QColor(0x59, 0x9c, 0xff, 10));
    TranslationData data;
    data.srcText = QStringLiteral("a");
    data.status = Translated;
    QVERIFY(data.toHtml(true).contains(QLatin1String("color:#599cff;")));
    QVERIFY(data.toHtml(false).contains(QLatin1String("color:#599cff;")));
}

void TestCaptionHtml::markupIsShownAsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");
    // <, >, quotes and & become entities. The entity row shows that an existing entity is escaped
    // again, so it displays exactly as typed.
    QTest::newRow("bold") << QStringLiteral("<b>x</b>") << QStringLiteral("&lt;b&gt;x&lt;/b&gt;");
    QTest::newRow("image") << QStringLiteral("<img src=\"file:///etc/passwd\">")
                           << QStringLiteral("&lt;img src=&quot;file:///etc/passwd&quot;&gt;");
    QTest::newRow("link") << QStringLiteral("<a href='javascript:alert(1)'>go</a>")
                          << QStringLiteral("&lt;a href=&#39;javascript:alert(1)&#39;&gt;go&lt;/a&gt;");
    QTest::newRow("entity") << QStringLiteral("R&amp;D &lt; 5") << QStringLiteral("R&amp;amp;D &amp;lt; 5");
}

void TestCaptionHtml::markupIsShownAsText()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    TranslationDatas model;
    const QString zh = QStringLiteral("zh");
    const QString en = QStringLiteral("en");
    model.finishRecognizedText(text, zh, en);
    model.setTranslationResult(text, text, zh, en);
    const QString html = model.toHtml(true);
    QCOMPARE(html, document(entry(16, 28, "#ffffff", escaped, translation(escaped))));

    // What the caption window shows: the text as spoken, twice, and nothing bold, linked or loaded.
    QTextBrowser browser;
    browser.setHtml(html);
    // The source and translation blocks become two lines, each equal to the input.
    QCOMPARE(browser.toPlainText(), text + QLatin1Char('\n') + text);
    // Every fragment is checked for the image, anchor and bold formats that the input markup would
    // produce if it were not escaped.
    for (QTextBlock block = browser.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            QVERIFY(!format.isImageFormat());
            QVERIFY(!format.isAnchor());
            QVERIFY(format.fontWeight() != QFont::Bold);
        }
    }
}

TALVIK_TEST_MAIN(TestCaptionHtml)
#include "TestCaptionHtml.moc"
