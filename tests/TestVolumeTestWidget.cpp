/*
 * Checks the segmented level meter by painting it offscreen and sampling pixels. The meter is fed
 * levels through setVolumeValue, grabbed as an image, and the middle pixel of each of its 8
 * segments is compared with the lit green or the unlit grey. One test pins the segment widths and
 * gaps, one checks that only the latest level is shown, and one checks the debug line, which
 * reports the running largest and smallest level.
 */
#include "TestMain.h"
#include "VoiceSettingWidget.h"

#include <QImage>

namespace {

const QRgb kGreen = qRgb(0x32, 0xc7, 0x22);
const QRgb kGrey = qRgb(0xe1, 0xe3, 0xe6);

// What a meter of 300 × 10 pixels shows: 8 segments of 31 pixels, 7 apart.
QImage paint(VoiceSettingWidget::VolumeTestWidget &meter)
{
    // Converting to ARGB32 makes pixel() return QRgb values that compare directly with kGreen and
    // kGrey.
    return meter.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The colour in the middle of segment j of a 300-pixel meter.
QRgb segmentColor(const QImage &image, int j)
{
    // Forcing the alpha byte to full keeps the comparison on colour alone.
    return image.pixel(j * 38 + 15, 5) | 0xff000000;
}

} // namespace

// The segmented level meter of the microphone test.
class TestVolumeTestWidget : public QObject
{
    Q_OBJECT

private slots:
    void litSegments_data();
    void litSegments();
    void segmentGeometry();
    void showsOnlyTheLastLevel();
    void logLine();
};

// The rows mark the edges between segment counts, such as 12 to 13 for the first segment and 96 to
// 97 for the eighth. Levels above 100 still light all eight.
void TestVolumeTestWidget::litSegments_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<int>("lit");

    QTest::newRow("silence") << 0.0 << 0;
    QTest::newRow("constant 100 (10)") << 10.0 << 0;
    QTest::newRow("12") << 12.0 << 0;
    QTest::newRow("13") << 13.0 << 1;
    QTest::newRow("24") << 24.0 << 1;
    QTest::newRow("25") << 25.0 << 2;
    QTest::newRow("49") << 49.0 << 4;
    QTest::newRow("84") << 84.0 << 6;
    QTest::newRow("85") << 85.0 << 7;
    QTest::newRow("96") << 96.0 << 7;
    QTest::newRow("97") << 97.0 << 8;
    QTest::newRow("constant 10000 (100)") << 100.0 << 8;
    QTest::newRow("full scale (181)") << 181.0 << 8;
    QTest::newRow("fraction truncated") << 12.9 << 0;
}

void TestVolumeTestWidget::litSegments()
{
    QFETCH(double, level);
    QFETCH(int, lit);
    VoiceSettingWidget::VolumeTestWidget meter;
    meter.resize(300, 10);
    meter.setVolumeValue(level);
    // The meter keeps the level as an int, so 12.9 is held as 12 and lights nothing.
    QCOMPARE(meter.value(), int(level));
    const QImage image = paint(meter);
    for (int j = 0; j < 8; ++j) {
        QCOMPARE(QColor(segmentColor(image, j)).name(), QColor(j < lit ? kGreen : kGrey).name());
    }
}

void TestVolumeTestWidget::segmentGeometry()
{
    // w = (300 + 7) / 8 - 7 = 31: segments cover x 0-30, 38-68, ..., 266-296, with clear gaps.
    VoiceSettingWidget::VolumeTestWidget meter;
    meter.resize(300, 10);
    meter.setVolumeValue(50); // 4 green, 4 grey
    const QImage image = paint(meter);
    for (int j = 0; j < 8; ++j) {
        const QRgb ink = j < 4 ? kGreen : kGrey;
        const int left = j * 38;
        QCOMPARE(image.pixel(left + 1, 5), ink);
        QCOMPARE(image.pixel(left + 29, 5), ink);
        // Sampling the top and bottom rows at the segment's middle shows that the segments fill
        // the whole 10-pixel height.
        QCOMPARE(image.pixel(left + 15, 0), ink);
        QCOMPARE(image.pixel(left + 15, 9), ink);
        // The x < 300 bound stops the last gap at the widget's edge: after segment 7 (266-296),
        // only x 297-299 are checked.
        for (int x = left + 31; x < left + 38 && x < 300; ++x) {
            const QRgb gap = image.pixel(x, 5);
            QVERIFY2(gap != kGreen && gap != kGrey, qPrintable(QStringLiteral("gap pixel %1").arg(x)));
        }
    }
    // Rounded corners: the corner pixel of a segment is not fully inked.
    QVERIFY(image.pixel(0, 0) != kGreen);
    // A fresh meter shows eight grey segments.
    VoiceSettingWidget::VolumeTestWidget fresh;
    fresh.resize(300, 10);
    const QImage freshImage = paint(fresh);
    for (int j = 0; j < 8; ++j)
        QCOMPARE(segmentColor(freshImage, j), kGrey);
}

void TestVolumeTestWidget::showsOnlyTheLastLevel()
{
    VoiceSettingWidget::VolumeTestWidget meter;
    meter.resize(300, 10);
    meter.setVolumeValue(181);
    // 181 then 13 leaves one green segment, so nothing carries over from the earlier, higher
    // level.
    meter.setVolumeValue(13);
    const QImage image = paint(meter);
    QCOMPARE(segmentColor(image, 0), kGreen);
    QCOMPARE(segmentColor(image, 1), kGrey);
}

void TestVolumeTestWidget::logLine()
{
    VoiceSettingWidget::VolumeTestWidget meter;
    // With a starting largest of 3 and smallest of 50, the value 5 becomes both.
    QTest::ignoreMessage(QtDebugMsg, "setVolumeValue: 5 m_MaxValue: 5 m_MinValue: 5");
    meter.setVolumeValue(5);
    // Largest and smallest so far: 5 is neither.
    QTest::ignoreMessage(QtDebugMsg, "setVolumeValue: 40 m_MaxValue: 40 m_MinValue: 5");
    meter.setVolumeValue(40);
    QTest::ignoreMessage(QtDebugMsg, "setVolumeValue: 20 m_MaxValue: 40 m_MinValue: 5");
    meter.setVolumeValue(20);
    // The smallest is logged as 2, not 2.5, so it is kept as a whole number.
    QTest::ignoreMessage(QtDebugMsg, "setVolumeValue: 2.5 m_MaxValue: 40 m_MinValue: 2");
    meter.setVolumeValue(2.5);
    // A fresh meter starts from 3 and 50.
    VoiceSettingWidget::VolumeTestWidget second;
    QTest::ignoreMessage(QtDebugMsg, "setVolumeValue: 60 m_MaxValue: 60 m_MinValue: 50");
    // 60 is above the starting largest of 3 but not below the starting smallest of 50, so the
    // smallest stays at 50.
    second.setVolumeValue(60);
    QTest::ignoreMessage(QtDebugMsg, "setVolumeValue: 2 m_MaxValue: 60 m_MinValue: 2");
    second.setVolumeValue(2);
}

TALVIK_TEST_MAIN(TestVolumeTestWidget)
#include "TestVolumeTestWidget.moc"
