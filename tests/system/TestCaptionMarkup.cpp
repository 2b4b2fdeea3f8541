// Captions are text from a remote service: whatever markup a recognised sentence or its
// translation holds must show as the characters it is, in both caption windows (the main window
// and the caption bar, with their own caption view and renderer), and must never make the view
// load anything: no image, no style sheet resource, no link to follow. Watched from outside: a
// probe image file that inotify reports any opening of, and a local TCP port that counts
// connections. A bare text browser given the same markup as HTML does open the probe, so the
// watch would see it.
#include "CaptionWindowLookup.h"
#include "ConfigManager.h"
#include "SpeechRecognition.h"
#include "TestMain.h"
#include "TranslationData.h"
#include "TranslationMiniWindow.h"
#include "TranslationWindow.h"

#include <QImage>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextFrame>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

const QString zh = QStringLiteral("zh");
const QString en = QStringLiteral("en");

// Counts the openings of one file (inotify), read without blocking.
class OpenWatch
{
public:
    explicit OpenWatch(const QString &path)
    {
        m_Fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_Fd >= 0)
            ::inotify_add_watch(m_Fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    bool isValid() const { return m_Fd >= 0; }
    int events()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_Fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                ++m_Events;
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        return m_Events;
    }

private:
    int m_Fd = -1;
    int m_Events = 0;
};

void announce(const TranslationData &data)
{
    emit SpeechRecognition::instance()->sig_RecognitionStatusChanged(data);
}

// Why the caption view shows more than text: an image, a link, a table or other frame, a
// background picture; empty if it shows none of them.
QString richContent(const QTextDocument *document)
{
    if (!document->rootFrame()->childFrames().isEmpty())
        return QStringLiteral("a frame (table)");
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().background().style() == Qt::TexturePattern)
            return QStringLiteral("a block background picture");
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat())
                return QStringLiteral("an image: ") + format.toImageFormat().name();
            if (format.isAnchor() || !format.anchorHref().isEmpty())
                return QStringLiteral("a link: ") + format.anchorHref();
            if (format.background().style() == Qt::TexturePattern)
                return QStringLiteral("a background picture");
        }
    }
    return QString();
}

} // namespace

class TestCaptionMarkup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void watchSeesALoad();
    void markupIsShownAsText_data();
    void markupIsShownAsText();
    void cleanupTestCase();

private:
    QString probeUrl() const { return QUrl::fromLocalFile(m_Probe).toString(); }
    QString networkUrl() const
    {
        return QStringLiteral("http://127.0.0.1:%1/probe.png").arg(m_Network.serverPort());
    }

    QTemporaryDir m_Dir;
    QString m_Probe;
    QTcpServer m_Network;
    TranslationWindow *m_Window = nullptr;
    QList<QTextBrowser *> m_Views;
};

void TestCaptionMarkup::initTestCase()
{
    QVERIFY(m_Dir.isValid());
    m_Probe = m_Dir.filePath(QStringLiteral("probe.png"));
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(m_Probe));
    QVERIFY(m_Network.listen(QHostAddress::LocalHost));

    ConfigManager::instance()->m_FromCourse = false;
    TranslationDatas::instance()->clear();
    m_Window = new TranslationWindow;
    m_Window->showMaximized();
    m_Window->switchToMiniWindow();
    // Both at once: the caption bar, and the main window as after its maximise button.
    m_Window->show();
    QWidget *mini = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<TranslationMiniWindow *>(widget))
            mini = widget;
    }
    QVERIFY(mini);
    for (QWidget *window : {static_cast<QWidget *>(m_Window), mini}) {
        auto *view = window->findChild<QTextBrowser *>(QStringLiteral("tb_main"));
        QVERIFY(view);
        m_Views.append(view);
    }
}

void TestCaptionMarkup::watchSeesALoad()
{
    OpenWatch watch(m_Probe);
    QVERIFY(watch.isValid());
    QTextBrowser bare;
    bare.resize(400, 200);
    bare.setHtml(QStringLiteral("<img src=\"%1\"> <a href=\"javascript:alert(1)\">go</a>").arg(probeUrl()));
    bare.grab();
    QVERIFY(watch.events() > 0);
    QVERIFY(!richContent(bare.document()).isEmpty());
}

void TestCaptionMarkup::markupIsShownAsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("image") << QStringLiteral("<img src=\"%1\">");
    QTest::newRow("image from the network") << QStringLiteral("<img src=\"%2\" width=50 height=50>");
    QTest::newRow("image with a handler") << QStringLiteral("<img src=x onerror=\"alert(1)\"> see");
    QTest::newRow("javascript link") << QStringLiteral("<a href=\"javascript:alert(1)\">click me</a>");
    QTest::newRow("link to a file") << QStringLiteral("<a href='%1'>open</a>");
    QTest::newRow("script") << QStringLiteral("<script>document.write('x')</script>after");
    QTest::newRow("style sheet") << QStringLiteral("<style>body{background-image:url(%1)}</style>styled");
    QTest::newRow("background picture")
        << QStringLiteral("<div style=\"background-image:url(%1)\">bg</div><table "
                          "background=\"%1\"><tr><td>t</td></tr></table>");
    QTest::newRow("entities and a broken tag") << QStringLiteral("&lt;b&gt; &amp;amp; <b unclosed");
}

void TestCaptionMarkup::markupIsShownAsText()
{
    QFETCH(QString, text);
    text.replace(QLatin1String("%1"), probeUrl()).replace(QLatin1String("%2"), networkUrl());
    const QString translation = QStringLiteral("译: ") + text;
    OpenWatch watch(m_Probe);
    QVERIFY(watch.isValid());

    // As the service delivers it: a partial result, the final one, its translation.
    TranslationDatas *model = TranslationDatas::instance();
    announce(model->updateRecognizingText(text, zh, en));
    for (QTextBrowser *view : qAsConst(m_Views))
        view->window()->grab();
    announce(model->finishRecognizedText(text, zh, en));
    announce(model->setTranslationResult(text, translation, zh, en));

    for (QTextBrowser *view : qAsConst(m_Views)) {
        const QString where = QString::fromLatin1(view->window()->metaObject()->className());
        // Laid out and painted, as on screen: an image would be fetched now.
        view->window()->grab();
        const QString shown = view->toPlainText();
        QVERIFY2(shown.contains(text), qPrintable(where + QStringLiteral(" shows: ") + shown));
        QVERIFY2(shown.contains(translation), qPrintable(where + QStringLiteral(" shows: ") + shown));
        const QString rich = richContent(view->document());
        QVERIFY2(rich.isEmpty(), qPrintable(where + QStringLiteral(" shows ") + rich));
    }
    QCoreApplication::processEvents();
    QCOMPARE(watch.events(), 0);
    QVERIFY(!m_Network.hasPendingConnections());
    model->clear();
}

void TestCaptionMarkup::cleanupTestCase()
{
    CaptionWindowLookup::deleteAllWindows();
}

TALVIK_TEST_MAIN(TestCaptionMarkup)
#include "TestCaptionMarkup.moc"
