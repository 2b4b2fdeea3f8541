// At a scale of 2 (QT_SCALE_FACTOR=2, set by CTest) the caption windows draw their images from the
// @2x files, pixel for pixel, not from the 1x files scaled up: button icons and the language
// popup's arrow.
#include "LanguageSettingPopup.h"
#include "PlatformStyle.h"
#include "TestEnvironment.h"
#include "TranslationMiniWindow.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QtTest>

namespace {

// Whether `pixmap` is the image of `file`'s @2x version: its size and its pixels.
QString differenceFrom2x(const QPixmap &pixmap, const QString &file)
{
    QString twice = file;
    twice.replace(QStringLiteral(".png"), QStringLiteral("@2x.png"));
    // Both images are converted to the same format so that pixel() compares like with like; a
    // missing or unreadable file gives a null image and the message names it.
    const QImage expected = QImage(twice).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (expected.isNull())
        return QStringLiteral("no image %1").arg(twice);
    const QImage drawn = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The ratio is checked before the size, so a pixmap of the right pixel count but the wrong
    // ratio is still reported.
    if (pixmap.devicePixelRatio() != 2.0)
        return QStringLiteral("device pixel ratio %1").arg(pixmap.devicePixelRatio());
    if (drawn.size() != expected.size()) {
        return QStringLiteral("%1x%2 pixels, the @2x file has %3x%4")
            .arg(drawn.width())
            .arg(drawn.height())
            .arg(expected.width())
            .arg(expected.height());
    }
    // Exact comparison, pixel by pixel; the first differing pixel is reported, and an empty string
    // means the pixmap matched.
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (drawn.pixel(x, y) != expected.pixel(x, y))
                return QStringLiteral("differs from %1 at %2,%3").arg(twice).arg(x).arg(y);
        }
    }
    return QString();
}

} // namespace

class TestHighDpiImages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void buttonIcons_data();
    void buttonIcons();
    void popupArrow();
};

void TestHighDpiImages::initTestCase()
{
    // Every later check assumes a ratio of exactly 2; without the scale factor set, the tests
    // compare against the wrong files.
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
}

void TestHighDpiImages::buttonIcons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("file");
    // Each row pairs a button's object name with its 1x resource; the @2x file is derived from
    // that path.
    QTest::newRow("settings") << QStringLiteral("btn_setting") << QStringLiteral(":/images/icon_setting.png");
    QTest::newRow("close") << QStringLiteral("btn_window_close")
                           << QStringLiteral(":/images/icon_window_close.png");
}

void TestHighDpiImages::buttonIcons()
{
    QFETCH(QString, button);
    QFETCH(QString, file);
    TranslationMiniWindow window;
    window.show();
    // The window must be exposed so that windowHandle() has a screen, whose ratio decides which
    // icon file the pixmap comes from.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.devicePixelRatioF(), 2.0);
    auto *tool = window.findChild<QToolButton *>(button);
    QVERIFY(tool);
    // The pixmap the button draws: its icon at its icon size, for the window's screen.
    const QPixmap drawn = tool->icon().pixmap(window.windowHandle(), tool->iconSize());
    const QString difference = differenceFrom2x(drawn, file);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestHighDpiImages::popupArrow()
{
    LanguageSettingPopup popup(nullptr);
    popup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    // Several labels can share this object name; each must hold the arrow, and finding none fails.
    const QList<QLabel *> labels = popup.findChildren<QLabel *>(QStringLiteral("label_2"));
    QVERIFY(!labels.isEmpty());
    for (const QLabel *label : labels) {
        // A missing pixmap fails here, before the comparison would report only a ratio or size.
        QVERIFY(!label->pixmap(Qt::ReturnByValue).isNull());
        const QString difference = differenceFrom2x(label->pixmap(Qt::ReturnByValue),
                                                    QStringLiteral(":/images/icon_right_arrow.png"));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
}

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    // As the program starts.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // These attributes only take effect when set before the QApplication is constructed.
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    // A null style leaves Qt's default in place.
    if (QStyle *style = PlatformWindow::createApplicationStyle())
        QApplication::setStyle(style);
    TestHighDpiImages test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "TestHighDpiImages.moc"
