/*
 * Checks the images and the interface translations compiled into the Qt resources against fixed
 * expectations. One table of image rows drives three checks: imageSet compares the exact file list
 * under :/images, images checks each file's pixels at both resolutions, and doubleImages compares
 * each image with its @2x counterpart. The two translators are loaded once in initTestCase and
 * shared through translator() by languageTags and translations, so those tests depend on
 * initTestCase having loaded both files. Adding an image or a translation means adding a row, not
 * code.
 */
#include "TestMain.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QTranslator>

#include <memory>

// The images and interface translations compiled into the program.
class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void imageSet();
    void images_data();
    void images();
    void doubleImages_data();
    void doubleImages();
    void languageTags_data();
    void languageTags();
    void translations_data();
    void translations();

private:
    QTranslator *translator(const QString &file) const;

    // Loaded once in initTestCase and kept for the whole run; translator() hands out raw pointers
    // to them, which stay valid while the test object lives.
    std::unique_ptr<QTranslator> m_English;
    std::unique_ptr<QTranslator> m_Chinese;
};

namespace {

struct ImageRow
{
    // File name without extension or @2x suffix, also used as the data-row tag.
    const char *name;
    QSize size;      // of NAME.png; NAME@2x.png is twice as large
    QColor ink;      // the drawing colour
    bool monochrome; // every visible pixel has the drawing colour (only its coverage varies)
    // At double resolution every edge lies on whole device pixels: nothing to antialias.
    bool crispAtDouble = false;
};

// Drawing colours shared by several rows; rows with a colour of their own spell it out inline.
// Each component only has to match within sameColour's tolerance.
const QColor titleGrey(0x92, 0x9b, 0xa4);
const QColor menuGrey(0x47, 0x4c, 0x59);
const QColor selectBlue(0x00, 0x74, 0xff);

// The only list of resource images: imageSet, images_data and doubleImages_data all iterate it, so
// a new image needs one row here plus both of its PNG files. Rows that give four values leave
// crispAtDouble false and so expect antialiased edges at both sizes; icon_window_min is the one
// row that sets it.
QVector<ImageRow> imageRows()
{
    return {
        {"icon_setting", QSize(20, 20), QColor(0x94, 0x9b, 0xa4), true},
        {"icon_window_min", QSize(20, 20), titleGrey, true, true},
        {"icon_window_normal", QSize(20, 20), titleGrey, true},
        {"icon_window_max", QSize(20, 20), titleGrey, true},
        {"icon_window_close", QSize(20, 20), QColor(0x90, 0x9b, 0xa5), true},
        {"icon_clear", QSize(30, 30), Qt::white, false},
        {"icon_window_close2", QSize(24, 24), QColor(0x8a, 0x8b, 0x99), true},
        {"icon_language_select", QSize(20, 20), QColor(0x10, 0x8c, 0xff), true},
        {"icon_right_arrow", QSize(20, 20), QColor(0xea, 0xea, 0xec), true},
        {"icon_caption_setting", QSize(40, 40), menuGrey, true},
        {"icon_caption_setting_select", QSize(40, 40), selectBlue, true},
        {"icon_voice_setting", QSize(40, 40), menuGrey, true},
        {"icon_voice_setting_select", QSize(40, 40), selectBlue, true},
        {"icon_service_setting", QSize(40, 40), menuGrey, true},
        {"icon_service_setting_select", QSize(40, 40), selectBlue, true},
        {"icon_color_select", QSize(14, 14), Qt::white, true},
        {"icon_color_select_blue", QSize(14, 14), selectBlue, true},
        {"icon_switcher_on", QSize(34, 20), selectBlue, false},
        {"icon_switcher_off", QSize(34, 20), QColor(0xd4, 0xd6, 0xd9), false},
        {"icon_slide_alpha_handle", QSize(26, 26), selectBlue, false},
        {"icon_down_arrow", QSize(16, 16), QColor(0x64, 0x68, 0x73), true},
        {"icon_microphone", QSize(40, 40), menuGrey, true},
        {"icon_status_ok", QSize(32, 32), QColor(0x2e, 0xb8, 0x5c), false},
        {"icon_status_info", QSize(32, 32), QColor(0x10, 0x8c, 0xff), false},
        {"icon_status_warning", QSize(32, 32), QColor(0xf0, 0x9a, 0x1a), false},
        {"icon_status_error", QSize(32, 32), QColor(0xe5, 0x3e, 0x3e), false},
        {"icon_save_transcript", QSize(20, 20), titleGrey, true},
        {"icon_transcripts", QSize(20, 20), titleGrey, true},
    };
}

// Compares red, green and blue only, ignoring alpha, each within 8. For example a pixel with red
// 0x98 matches titleGrey's red 0x92 (difference 6), while red 0x9b (difference 9) does not.
bool sameColour(QRgb pixel, const QColor &colour)
{
    const int tolerance = 8;
    return qAbs(qRed(pixel) - colour.red()) <= tolerance &&
           qAbs(qGreen(pixel) - colour.green()) <= tolerance &&
           qAbs(qBlue(pixel) - colour.blue()) <= tolerance;
}

} // namespace

// QtTest runs this once before any test function and skips the rest if it fails, so languageTags
// and translations never see a translator without a loaded file.
void TestResources::initTestCase()
{
    m_English = std::make_unique<QTranslator>();
    m_Chinese = std::make_unique<QTranslator>();
    QVERIFY(m_English->load(QStringLiteral(":/resources/tr_en.qm")));
    QVERIFY(m_Chinese->load(QStringLiteral(":/resources/tr_zh.qm")));
}

QTranslator *TestResources::translator(const QString &file) const
{
    // Any tag other than "en" selects the Chinese translator, so a misspelt tag silently tests the
    // Chinese file.
    return file == QLatin1String("en") ? m_English.get() : m_Chinese.get();
}

void TestResources::imageSet()
{
    // Exactly the drawn images, each directly under ":/images/", and each also at double resolution
    // beside it (Qt loads "NAME@2x.png" for ":/images/NAME.png" where a pixel has two device pixels).
    QStringList expected;
    for (const ImageRow &row : imageRows()) {
        expected << QLatin1String(row.name) + QLatin1String(".png")
                 << QLatin1String(row.name) + QLatin1String("@2x.png");
    }
    // Both lists are sorted by name and QCOMPARE on QStringList compares element by element, so
    // order must match as well as content. The match is exact: a stray file or a missing @2x
    // counterpart fails it.
    expected.sort();
    QCOMPARE(QDir(QStringLiteral(":/images")).entryList(QDir::Files, QDir::Name), expected);
}

// Two rows per image. The single-resolution row always expects antialiased edges; the @2x row
// expects twice the size and drops that expectation when crispAtDouble is set. For example
// icon_switcher_on yields "icon_switcher_on" at 34x20 and "icon_switcher_on@2x" at 68x40.
void TestResources::images_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("ink");
    QTest::addColumn<bool>("monochrome");
    QTest::addColumn<bool>("antialiased");
    for (const ImageRow &row : imageRows()) {
        QTest::addRow("%s", row.name)
            << QStringLiteral(":/images/") + QLatin1String(row.name) + QLatin1String(".png") << row.size
            << row.ink << row.monochrome << true;
        QTest::addRow("%s@2x", row.name)
            << QStringLiteral(":/images/") + QLatin1String(row.name) + QLatin1String("@2x.png")
            << row.size * 2 << row.ink << row.monochrome << !row.crispAtDouble;
    }
}

// Checks one file in order: it decodes, has the listed size and an alpha channel, its four corners
// are fully transparent, the ink shows at high opacity, edges are partially transparent where
// antialiasing is expected, and monochrome images use no other colour at noticeable opacity.
void TestResources::images()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(QColor, ink);
    QFETCH(bool, monochrome);
    QFETCH(bool, antialiased);

    const QImage loaded(path);
    // The path is the failure message, so a missing file names itself.
    QVERIFY2(!loaded.isNull(), qPrintable(path));
    QCOMPARE(loaded.size(), size);
    QVERIFY(loaded.hasAlphaChannel());
    // Non-premultiplied ARGB32 makes pixel() return the colour as drawn, independent of its alpha,
    // whatever format the PNG decoded to.
    const QImage image = loaded.convertToFormat(QImage::Format_ARGB32);

    // Transparent background: the corners are empty.
    const int right = image.width() - 1;
    const int bottom = image.height() - 1;
    for (const QPoint &corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)}) {
        QCOMPARE(qAlpha(image.pixel(corner)), 0);
    }

    // solidInk counts pixels in the ink with alpha of at least 192; partial counts pixels strictly
    // between transparent and opaque; foreign counts pixels with alpha of at least 64 in another
    // colour. A pixel at alpha 100 in the ink is only partial; at alpha 100 in another colour it
    // is both partial and foreign.
    int solidInk = 0;
    int partial = 0;
    int foreign = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const int alpha = qAlpha(pixel);
            if (alpha > 0 && alpha < 255) {
                ++partial;
            }
            // The 192 threshold keeps faint edge pixels from proving the ink is present: a drawing
            // whose ink pixels all stay below that opacity fails.
            if (alpha >= 192 && sameColour(pixel, ink)) {
                ++solidInk;
            }
            // Faint edge pixels carry rounding errors in their colour; judge the others.
            if (alpha >= 64 && !sameColour(pixel, ink)) {
                ++foreign;
            }
        }
    }
    QVERIFY2(solidInk > 0, "the drawing colour does not show");
    // Skipped for crisp @2x rows, whose edges sit on whole pixels and so may have no partial alpha
    // at all.
    if (antialiased)
        QVERIFY2(partial > 0, "edges are not antialiased");
    // For the non-monochrome rows (icon_clear, the switches, the alpha handle, the status icons)
    // only the ink's presence is checked, not the absence of other colours.
    if (monochrome) {
        QCOMPARE(foreign, 0);
    }
}

// One row per image name rather than per file, since each test compares the pair.
void TestResources::doubleImages_data()
{
    QTest::addColumn<QString>("name");
    for (const ImageRow &row : imageRows())
        QTest::addRow("%s", row.name) << QString::fromLatin1(row.name);
}

void TestResources::doubleImages()
{
    QFETCH(QString, name);
    const QImage single =
        QImage(QStringLiteral(":/images/%1.png").arg(name)).convertToFormat(QImage::Format_ARGB32);
    const QImage twice =
        QImage(QStringLiteral(":/images/%1@2x.png").arg(name)).convertToFormat(QImage::Format_ARGB32);
    // Without this check two images that failed to load would pass the size comparison, since
    // twice a null image's 0x0 size is still 0x0.
    QVERIFY(!single.isNull() && !twice.isNull());
    QCOMPARE(twice.size(), single.size() * 2);

    // The same drawing: reduced to the single size, it covers the same pixels within a tenth of
    // its ink (the images differ by 6 % at most, in their antialiased edges).
    const QImage reduced = twice.scaled(single.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The sums compare the total alpha difference with the single image's total alpha, and the
    // difference must stay under a tenth of it. For a 20x20 icon with 100 fully opaque pixels the
    // coverage is 25500, so the alphas may differ by at most 2549 in all.
    qint64 difference = 0;
    qint64 coverage = 0;
    for (int y = 0; y < single.height(); ++y) {
        for (int x = 0; x < single.width(); ++x) {
            difference += qAbs(qAlpha(single.pixel(x, y)) - qAlpha(reduced.pixel(x, y)));
            coverage += qAlpha(single.pixel(x, y));
        }
    }
    QVERIFY2(
        difference * 10 < coverage,
        qPrintable(QStringLiteral("alpha differs by %1 in a coverage of %2").arg(difference).arg(coverage)));

    // Drawn at double resolution, not the single image with each pixel doubled: some 2 x 2 blocks
    // of device pixels hold different values.
    int mixedBlocks = 0;
    // Steps over 2x2 blocks; the size check above makes both dimensions even, so x + 1 and y + 1
    // stay inside the image. Whole QRgb values, alpha included, are compared, so one differing
    // device pixel marks the block as mixed.
    for (int y = 0; y < twice.height(); y += 2) {
        for (int x = 0; x < twice.width(); x += 2) {
            const QRgb first = twice.pixel(x, y);
            if (twice.pixel(x + 1, y) != first || twice.pixel(x, y + 1) != first ||
                twice.pixel(x + 1, y + 1) != first)
                ++mixedBlocks;
        }
    }
    // One mixed block is enough; an @2x file made by copying each single pixel into a 2x2 block
    // has none and fails.
    QVERIFY(mixedBlocks > 0);
}

// file is the tag given to translator(); language is the language the .qm file records for itself.
void TestResources::languageTags_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("en_US");
    QTest::newRow("zh") << QStringLiteral("zh") << QStringLiteral("zh_CN");
}

void TestResources::languageTags()
{
    QFETCH(QString, file);
    QFETCH(QString, language);
    // QTranslator::language() reports what the loaded file declares, so this checks the files were
    // built for the right language, not merely that they load.
    QCOMPARE(translator(file)->language(), language);
}

// Rows with an empty expected value check that an entry is absent: for example that the English
// file leaves "ZH" and "EN" alone, that the Chinese file translates only the short language names
// shown, and that a text translated in one context has no entry under QObject or another class.
void TestResources::translations_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("expected"); // empty: the file has no entry, the source text shows

    // File and context are ASCII; source and expected are UTF-8, passed to QTranslator as UTF-8
    // bytes and to QString through fromUtf8.
    struct Row
    {
        const char *file;
        const char *context;
        const char *source;
        const char *expected;
    };
    const Row rows[] = {
        // Language table names.
        {"en", "QObject", "ZH", ""},
        {"en", "QObject", "EN", ""},
        {"en", "QObject", "DE", "DE"},
        {"en", "QObject", "FR", "FR"},
        {"en", "QObject", "西班牙", "ES"},
        {"en", "QObject", "日", "JA"},
        {"en", "QObject", "俄", "RU"},
        {"en", "QObject", "韩", "KO"},
        {"en", "QObject", "阿拉伯", "AR"},
        {"en", "QObject", "葡萄牙", "PT"},
        {"en", "QObject", "印地", "IND"},
        {"en", "QObject", "意大利", "IT"},
        {"zh", "QObject", "ZH", "中"},
        {"zh", "QObject", "EN", "英"},
        {"zh", "QObject", "DE", "德"},
        {"zh", "QObject", "FR", "法"},
        {"zh", "QObject", "西班牙", ""},
        {"zh", "QObject", "印地", ""},
        // Caption window title bar.
        {"en", "TranslationWindow", "同声翻译", "Translation"},
        {"en", "TranslationWindow", "语言设置", " Language setting"},
        {"en", "TranslationWindow", "Form", ""},
        {"en", "QObject", "同声翻译", ""},
        {"zh", "TranslationWindow", "同声翻译", ""},
        {"zh", "TranslationWindow", "语言设置", ""},
        // Language popup entry form.
        {"en", "LanguageSettingItem", " 中", "CN"},
        {"en", "LanguageSettingItem", "英", "EN"},
        {"en", "LanguageSettingItem", "中", ""},
        // Settings window.
        {"en", "SettingWindow", "设置", "Setting"},
        {"en", "SettingWindow", "字幕设置", "Subtitle settings"},
        {"en", "SettingWindow", "音频设置", "Audio settings"},
        {"en", "SettingWindow", "服务设置", "Service settings"},
        {"zh", "SettingWindow", "字幕设置", ""},
        // Caption settings page.
        {"en", "CaptionSettingWidget", "显示设置", "Display setting"},
        {"en", "CaptionSettingWidget", "隐藏背景", "Hide background"},
        {"en", "CaptionSettingWidget", "开启后将隐藏字幕背景，鼠标移入再显示",
         "Hide the caption background, move the mouse to display"},
        {"en", "CaptionSettingWidget", "样式设置", "Style setting"},
        {"en", "CaptionSettingWidget", "背景不透明度", "Background opacity"},
        {"en", "CaptionSettingWidget", "（推荐70%）", "(Recommend 70%)"},
        {"en", "CaptionSettingWidget", "文字颜色", "Font color"},
        {"en", "CaptionSettingWidget", "文字大小", "Font size"},
        {"en", "CaptionSettingWidget", "Extra small", "Extra small"},
        {"en", "CaptionSettingWidget", "Small", "Small"},
        {"en", "CaptionSettingWidget", "Medium(default)", "Medium(default)"},
        {"en", "CaptionSettingWidget", "Big", "Big"},
        {"en", "CaptionSettingWidget", "Plus", "Plus"},
        {"zh", "CaptionSettingWidget", "Extra small", "特小"},
        {"zh", "CaptionSettingWidget", "Small", "小"},
        {"zh", "CaptionSettingWidget", "Medium(default)", "中（默认）"},
        {"zh", "CaptionSettingWidget", "Big", "大"},
        {"zh", "CaptionSettingWidget", "Plus", "特大"},
        {"zh", "CaptionSettingWidget", "显示设置", ""},
        {"zh", "SettingWindow", "Medium(default)", ""},
        // Audio settings page.
        {"en", "VoiceSettingWidget", "麦克风", "microphone"},
        {"en", "VoiceSettingWidget", "点击进行麦克风测试", "Microphone test"},
        {"zh", "VoiceSettingWidget", "麦克风", ""},
        // Service settings page and its test buttons.
        {"en", "ServiceSettingWidget", "测试", "Test"},
        {"en", "ServiceSettingWidget", "高级", "Advanced"},
        {"en", "RecognitionProbe", "可以使用", "Works"},
        {"en", "TranslationProbe", "服务器的证书不受信任", "The server's certificate is not trusted"},
        {"zh", "ServiceSettingWidget", "测试", ""},
        // Service status in the caption windows, and the services' errors in its tooltip.
        {"en", "ServiceStatus", "正在收听", "Listening"},
        {"en", "ServiceStatus", "%1 秒后重新连接：%2", "Reconnecting in %1 s: %2"},
        {"en", "ServiceStatus", "需要识别服务账号：点击设置", "Recognition account needed: click to set up"},
        {"en", "ServiceStatus", "找不到所选麦克风", "Chosen microphone not found"},
        {"en", "ServiceStatus", "翻译失败", "Translation failing"},
        {"en", "ServiceErrors", "翻译服务签名错误：请检查密钥",
         "Translation signature error: check the secret key"},
        {"zh", "ServiceStatus", "正在收听", ""},
    };
    for (const Row &row : rows) {
        // The row tag shows file, context and the quoted source, so a leading space in a source
        // text stays visible in the test output.
        QTest::addRow("%s %s \"%s\"", row.file, row.context, row.source)
            << QString::fromLatin1(row.file) << QByteArray(row.context) << QByteArray(row.source)
            << QString::fromUtf8(row.expected);
    }
}

// QTranslator::translate returns an empty string when it has no entry for the context and source,
// which tells an absent entry apart from one translated into the same text, such as "Small" to
// "Small".
void TestResources::translations()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, context);
    QFETCH(QByteArray, source);
    QFETCH(QString, expected);
    const QString translated = translator(file)->translate(context.constData(), source.constData());
    if (expected.isEmpty()) {
        // On failure the unexpected translation is printed as the message.
        QVERIFY2(translated.isEmpty(), qUtf8Printable(translated));
    } else {
        QCOMPARE(translated, expected);
    }
}

TALVIK_TEST_MAIN(TestResources)
#include "TestResources.moc"
