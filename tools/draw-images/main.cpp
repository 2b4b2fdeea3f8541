// Draws every interface image of talvik-captions into resources/images/ (or the folder given as the
// only argument), each twice: NAME.png at its size in device-independent pixels and NAME@2x.png
// drawn at double resolution for screens with two device pixels to the pixel.
// The images are committed; run this only to change or redraw them.

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

// Title bar icons on the dark caption bar.
const QColor settingGrey(0x94, 0x9b, 0xa4);
const QColor windowGrey(0x92, 0x9b, 0xa4);
const QColor closeGrey(0x90, 0x9b, 0xa5);
// Settings window, white background.
const QColor menuGrey(0x47, 0x4c, 0x59);
const QColor selectBlue(0x00, 0x74, 0xff);
const QColor hintGrey(0x8a, 0x8b, 0x99);
const QColor valueGrey(0x64, 0x68, 0x73);
const QColor switchOffGrey(0xd4, 0xd6, 0xd9);
// Language popup, dark background.
const QColor popupBlue(0x10, 0x8c, 0xff);
const QColor popupText(0xea, 0xea, 0xec);
const QColor badgeDark(0x14, 0x17, 0x1b, 179); // about 70 % opacity
// Service status badges, one per severity; drawn at 32 x 32 and shown at 16 x 16.
const QColor statusOkGreen(0x2e, 0xb8, 0x5c);
// The same colour values as popupBlue.
const QColor statusInfoBlue(0x10, 0x8c, 0xff);
const QColor statusWarningAmber(0xf0, 0x9a, 0x1a);
const QColor statusErrorRed(0xe5, 0x3e, 0x3e);

// An antialiased painter on a transparent image of width x height pixels at `scale` device
// pixels to the pixel: the drawing code works in pixels, the image has scale times as many.
class Canvas
{
public:
    // The image is width × scale by height × scale device pixels, for example 40 × 40 for a 20 ×
    // 20 icon at scale 2, while every drawing call below stays in 20 × 20 units.
    Canvas(int width, int height, int scale)
        : m_Image(width * scale, height * scale, QImage::Format_ARGB32_Premultiplied)
    {
        m_Image.fill(Qt::transparent);
        // Begun here rather than in the initialiser list, because m_Image must already be filled
        // before painting starts.
        m_Painter.begin(&m_Image);
        m_Painter.setRenderHint(QPainter::Antialiasing);
        m_Painter.scale(scale, scale);
    }

    QPainter &painter() { return m_Painter; }

    // Ends the painter, so call this once and only after all drawing. The premultiplied working
    // format is converted to plain ARGB32 for saving.
    QImage finish()
    {
        m_Painter.end();
        return m_Image.convertToFormat(QImage::Format_ARGB32);
    }

private:
    // Declared before m_Painter, so it is built first and destroyed last. The painter therefore
    // never outlives the image it paints on.
    QImage m_Image;
    QPainter m_Painter;
};

// Round caps and joins, so line ends and corners look soft at both scales.
QPen stroke(const QColor &color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Angles are in degrees, measured clockwise on screen because y grows downwards. So -90 points
// straight up.
QPointF polar(const QPointF &centre, qreal radius, qreal degrees)
{
    const qreal radians = qDegreesToRadians(degrees);
    return centre + QPointF(radius * qCos(radians), radius * qSin(radians));
}

// Draws a gear of 8 teeth on a 6.2 radius, plus a hub. Tooth 0 is centred at -90°; its base spans
// -103.5° to -76.5°, its top -98.5° to -81.5° at radius 8.2. The inner loop then fills the gap up
// to the next tooth's base at -58.5° with points every 3°, at -73.5, -70.5, -67.5, -64.5 and
// -61.5, so the root is nearly a circular arc.
QImage drawSetting(int scale)
{
    Canvas canvas(20, 20, scale);
    QPainter &p = canvas.painter();
    const QPointF centre(10, 10);
    const int teeth = 8;
    const qreal outer = 8.2;
    const qreal inner = 6.2;
    const qreal topHalf = 8.5;   // half the angle of a tooth's top, in degrees
    const qreal baseHalf = 13.5; // half the angle of a tooth's base
    QPolygonF outline;
    for (int i = 0; i < teeth; ++i) {
        const qreal angle = i * 360.0 / teeth - 90.0;
        outline << polar(centre, inner, angle - baseHalf) << polar(centre, outer, angle - topHalf)
                << polar(centre, outer, angle + topHalf) << polar(centre, inner, angle + baseHalf);
        const qreal next = angle + 360.0 / teeth - baseHalf;
        for (qreal a = angle + baseHalf + 3.0; a < next; a += 3.0) {
            outline << polar(centre, inner, a);
        }
    }
    p.setPen(stroke(settingGrey, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(outline);
    p.drawEllipse(centre, 2.6, 2.6);
    return canvas.finish();
}

// A single bar, 12 px wide and 1.5 px high.
QImage drawWindowMin(int scale)
{
    Canvas canvas(20, 20, scale);
    QPainter &p = canvas.painter();
    p.setPen(Qt::NoPen);
    p.setBrush(windowGrey);
    p.drawRect(QRectF(4, 10, 12, 1.5));
    return canvas.finish();
}

QImage drawWindowMax(int scale)
{
    Canvas canvas(20, 20, scale);
    QPainter &p = canvas.painter();
    // Square caps and mitre joins keep the corners crisp. With a 1.5 pen around a rectangle from
    // 4.75 to 15.25, the outer edges fall exactly on 4 and 16, the same span as the minimise bar.
    p.setPen(QPen(windowGrey, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawRoundedRect(QRectF(4.75, 4.75, 10.5, 10.5), 1, 1);
    return canvas.finish();
}

QImage drawWindowNormal(int scale)
{
    Canvas canvas(20, 20, scale);
    QPainter &p = canvas.painter();
    p.setPen(QPen(windowGrey, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    // The front window, bottom left.
    p.drawRoundedRect(QRectF(4.25, 7.25, 8.5, 8.5), 1, 1);
    // The window behind it shows only above and to the right of the front one.
    QPainterPath back;
    // An open path that starts on the front window's top edge and ends on its right edge at x
    // 12.75. Since the fresh painter has no brush, only these strokes are drawn.
    back.moveTo(7.25, 7.25);
    back.lineTo(7.25, 4.25);
    back.lineTo(15.75, 4.25);
    back.lineTo(15.75, 12.75);
    back.lineTo(12.75, 12.75);
    p.drawPath(back);
    return canvas.finish();
}

// An arrow down into a tray: saving the transcript.
QImage drawSaveTranscript(int scale)
{
    Canvas canvas(20, 20, scale);
    QPainter &p = canvas.painter();
    p.setPen(stroke(windowGrey, 1.5));
    p.setBrush(Qt::NoBrush);
    // The shaft ends at the chevron's tip (10, 12), just above the tray, which spans 4 to 16.
    p.drawLine(QPointF(10, 3.5), QPointF(10, 12));
    p.drawPolyline(QPolygonF({QPointF(6.5, 8.5), QPointF(10, 12), QPointF(13.5, 8.5)}));
    p.drawPolyline(QPolygonF({QPointF(4, 12.5), QPointF(4, 16), QPointF(16, 16), QPointF(16, 12.5)}));
    return canvas.finish();
}

// A sheet of lines: the list of transcripts.
QImage drawTranscripts(int scale)
{
    Canvas canvas(20, 20, scale);
    QPainter &p = canvas.painter();
    p.setPen(stroke(windowGrey, 1.5));
    p.setBrush(Qt::NoBrush);
    // The lines inside are 3 px apart; the last one is shorter, like the end of a paragraph.
    p.drawRoundedRect(QRectF(4.25, 3.25, 11.5, 13.5), 1.5, 1.5);
    p.drawLine(QPointF(7, 7.5), QPointF(13, 7.5));
    p.drawLine(QPointF(7, 10.5), QPointF(13, 10.5));
    p.drawLine(QPointF(7, 13.5), QPointF(11, 13.5));
    return canvas.finish();
}

// Two diagonals, each inset from every side. For icon_window_close, with size 20 and inset 5.5,
// they run from 5.5 to 14.5.
QImage drawCross(int size, qreal inset, qreal width, const QColor &color, int scale)
{
    Canvas canvas(size, size, scale);
    QPainter &p = canvas.painter();
    p.setPen(stroke(color, width));
    p.drawLine(QPointF(inset, inset), QPointF(size - inset, size - inset));
    p.drawLine(QPointF(size - inset, inset), QPointF(inset, size - inset));
    return canvas.finish();
}

QImage drawClear(int scale)
{
    Canvas canvas(30, 30, scale);
    QPainter &p = canvas.painter();
    p.setPen(Qt::NoPen);
    p.setBrush(badgeDark);
    p.drawEllipse(QRectF(0, 0, 30, 30));

    // A broom leaning to the left, drawn upright around the badge centre and then turned.
    p.translate(15, 15);
    // From here on, every coordinate is relative to the badge centre and turned by 35 degrees.
    p.rotate(35);
    p.setPen(stroke(Qt::white, 2.2));
    p.drawLine(QPointF(0, -10.5), QPointF(0, -4));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(-4.5, -4.5, 9, 3.5), 1, 1);
    QPainterPath head;
    head.moveTo(-4, -0.2);
    head.lineTo(4, -0.2);
    head.lineTo(6.5, 9.5);
    head.lineTo(-6.5, 9.5);
    head.closeSubpath();
    p.drawPath(head);
    // Slits between the bristles, painted in the badge colour.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // Flat caps end the slits exactly at their points. Reaching y 10, past the head's bottom edge
    // at 9.5, lets them cut right through it; they spread outwards as the head widens.
    p.setPen(QPen(badgeDark, 1.1, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(-1.6, 4.5), QPointF(-2.4, 10));
    p.drawLine(QPointF(1.6, 4.5), QPointF(2.4, 10));
    return canvas.finish();
}

// Draws the points as one polyline on a size × size canvas; the points are in that canvas's
// pixels.
QImage drawCheck(int size, const QVector<QPointF> &points, qreal width, const QColor &color, int scale)
{
    Canvas canvas(size, size, scale);
    QPainter &p = canvas.painter();
    p.setPen(stroke(color, width));
    p.drawPolyline(points.constData(), points.size());
    return canvas.finish();
}

QImage drawRightArrow(int scale)
{
    Canvas canvas(20, 20, scale);
    QPainter &p = canvas.painter();
    p.setPen(stroke(popupText, 1.5));
    p.drawLine(QPointF(4, 10), QPointF(15.5, 10));
    const QPointF head[] = {QPointF(11.5, 6), QPointF(15.5, 10), QPointF(11.5, 14)};
    p.drawPolyline(head, 3);
    return canvas.finish();
}

QImage drawCaptionSetting(const QColor &color, int scale)
{
    // A 40 × 40 canvas with a 3 px stroke: the frame spans 5.5 to 34.5, and each line of words is
    // split into two dashes.
    Canvas canvas(40, 40, scale);
    QPainter &p = canvas.painter();
    p.setPen(stroke(color, 3));
    p.drawRoundedRect(QRectF(5.5, 8.5, 29, 23), 4, 4);
    // Two caption lines of words.
    p.drawLine(QPointF(12, 16.5), QPointF(20, 16.5));
    p.drawLine(QPointF(24.5, 16.5), QPointF(28, 16.5));
    p.drawLine(QPointF(12, 23.5), QPointF(15.5, 23.5));
    p.drawLine(QPointF(20, 23.5), QPointF(28, 23.5));
    return canvas.finish();
}

QImage drawVoiceSetting(const QColor &color, int scale)
{
    Canvas canvas(40, 40, scale);
    QPainter &p = canvas.painter();
    p.setPen(stroke(color, 3));
    QPainterPath speaker;
    speaker.moveTo(5.5, 15);
    speaker.lineTo(11.5, 15);
    speaker.lineTo(19.5, 8);
    speaker.lineTo(19.5, 32);
    speaker.lineTo(11.5, 25);
    speaker.lineTo(5.5, 25);
    speaker.closeSubpath();
    p.drawPath(speaker);
    // Two sound waves.
    const QPointF centre(20, 20);
    // Both waves sweep from -42° to +42° around the speaker's centre, on the right side. arcMoveTo
    // starts each arc without a joining line from the previous point.
    for (const qreal radius : {6.5, 13.0}) {
        const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
        QPainterPath wave;
        wave.arcMoveTo(circle, -42);
        wave.arcTo(circle, -42, 84);
        p.drawPath(wave);
    }
    return canvas.finish();
}

// A cloud, for the two cloud services.
QImage drawServiceSetting(const QColor &color, int scale)
{
    Canvas canvas(40, 40, scale);
    QPainter &p = canvas.painter();
    p.setPen(stroke(color, 3));
    const auto circle = [](qreal x, qreal y, qreal radius) {
        QPainterPath path;
        path.addEllipse(QPointF(x, y), radius, radius);
        return path;
    };
    // Only the union of the base and the three circles is stroked, so no line crosses the inside
    // of the cloud.
    QPainterPath base;
    base.addRoundedRect(QRectF(5.5, 19.5, 29, 10.5), 5.25, 5.25);
    const QPainterPath cloud =
        base.united(circle(14, 20, 6.5)).united(circle(22, 16.5, 8.5)).united(circle(28.5, 23, 5.5));
    p.drawPath(cloud.simplified());
    return canvas.finish();
}

QImage drawSwitcher(bool on, int scale)
{
    // On a 34 × 20 canvas, the track from 1 to 33 with radius 9 (half its 18 height) is a pill.
    // The 7 px knob at x 24 (on) or x 10 (off) leaves a 2 px margin on every side.
    Canvas canvas(34, 20, scale);
    QPainter &p = canvas.painter();
    p.setPen(Qt::NoPen);
    p.setBrush(on ? selectBlue : switchOffGrey);
    p.drawRoundedRect(QRectF(1, 1, 32, 18), 9, 9);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(on ? 24 : 10, 10), 7, 7);
    return canvas.finish();
}

QImage drawSliderHandle(int scale)
{
    Canvas canvas(26, 26, scale);
    QPainter &p = canvas.painter();
    // Soft shadow under the knob.
    p.setPen(Qt::NoPen);
    // Two translucent discs, centred 0.5 px lower than the knob: the outer one (radius 12, alpha
    // 18) and the inner one (radius 11.2, alpha 30) overlap, so the shadow darkens towards the
    // knob.
    for (const auto &ring : {std::make_pair(12.0, 18), std::make_pair(11.2, 30)}) {
        p.setBrush(QColor(0, 0, 0, ring.second));
        p.drawEllipse(QPointF(13, 13.5), ring.first, ring.first);
    }
    p.setPen(QPen(selectBlue, 2));
    p.setBrush(Qt::white);
    // The 9.5 radius plus half the 2 px pen puts the knob's outer edge at 10.5, inside both shadow
    // rings.
    p.drawEllipse(QPointF(13, 13), 9.5, 9.5);
    return canvas.finish();
}

QImage drawDownArrow(int scale)
{
    Canvas canvas(16, 16, scale);
    QPainter &p = canvas.painter();
    p.setPen(stroke(valueGrey, 1.5));
    const QPointF chevron[] = {QPointF(4, 6), QPointF(8, 10), QPointF(12, 6)};
    p.drawPolyline(chevron, 3);
    return canvas.finish();
}

QImage drawMicrophone(int scale)
{
    Canvas canvas(40, 40, scale);
    QPainter &p = canvas.painter();
    p.setPen(stroke(menuGrey, 3));
    // The body is 12 wide with a radius of 6, so its ends are full semicircles.
    p.drawRoundedRect(QRectF(14, 4.5, 12, 19), 6, 6);
    QPainterPath holder;
    // Qt arc angles run counter-clockwise from 3 o'clock, so sweeping 180° from 180° traces the
    // lower half. The circle's bottom at 7.5 + 21 = 28.5 is where the stand's stem starts.
    const QRectF circle(9.5, 7.5, 21, 21);
    holder.arcMoveTo(circle, 180);
    holder.arcTo(circle, 180, 180);
    p.drawPath(holder);
    p.drawLine(QPointF(20, 28.5), QPointF(20, 34.5));
    p.drawLine(QPointF(14, 34.5), QPointF(26, 34.5));
    return canvas.finish();
}

// A round badge in the severity's colour with a white sign on it.
enum class StatusSign
{
    Check,
    Ellipsis,
    Exclamation,
    Cross
};

// A 30 px disc with a 1 px margin on a 32 × 32 canvas. The check and the cross are 3.5 px strokes;
// the ellipsis and the exclamation's dot switch to filled discs.
QImage drawStatus(const QColor &badge, StatusSign sign, int scale)
{
    Canvas canvas(32, 32, scale);
    QPainter &p = canvas.painter();
    p.setPen(Qt::NoPen);
    p.setBrush(badge);
    p.drawEllipse(QRectF(1, 1, 30, 30));
    p.setPen(stroke(Qt::white, 3.5));
    p.setBrush(Qt::NoBrush);
    switch (sign) {
    case StatusSign::Check: {
        const QPointF check[] = {QPointF(9, 16.5), QPointF(14, 21.5), QPointF(23, 11)};
        p.drawPolyline(check, 3);
        break;
    }
    case StatusSign::Ellipsis:
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        for (const qreal x : {9.5, 16.0, 22.5})
            p.drawEllipse(QPointF(x, 16), 2.4, 2.4);
        break;
    case StatusSign::Exclamation:
        p.drawLine(QPointF(16, 8.5), QPointF(16, 18));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(16, 23.5), 2.2, 2.2);
        break;
    case StatusSign::Cross:
        p.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
        p.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
        break;
    }
    return canvas.finish();
}

// name is the file name without the scale suffix or the extension.
struct Image
{
    const char *name;
    // Draws the image at the given number of device pixels to the pixel.
    std::function<QImage(int)> draw;
};

// The device pixel ratios drawn for, with the file name suffix of each.
const std::pair<int, const char *> kScales[] = {{1, ""}, {2, "@2x"}};

} // namespace

int main(int argc, char *argv[])
{
    // Set only when no platform is chosen, so the tool runs without a display but still honours an
    // explicit choice.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // Without an argument, the build's TALVIK_IMAGES_DIR is the target.
    const QString folder = arguments.size() > 1 ? arguments.at(1) : QStringLiteral(TALVIK_IMAGES_DIR);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qUtf8Printable(folder));
        return 1;
    }

    // The popup check is in the 20 px canvas's pixels, the colour check in the 14 px canvas's
    // pixels.
    const QVector<QPointF> popupCheck = {QPointF(4.5, 10.5), QPointF(8.5, 14.5), QPointF(15.5, 6)};
    const QVector<QPointF> colorCheck = {QPointF(3, 7.2), QPointF(6, 10.2), QPointF(11, 4.2)};
    // Lambdas capture the two point lists by reference; both outlive every call, since drawing
    // happens in the loop below, within main.
    const std::vector<Image> images = {
        {"icon_setting", drawSetting},
        {"icon_window_min", drawWindowMin},
        {"icon_window_normal", drawWindowNormal},
        {"icon_window_max", drawWindowMax},
        {"icon_window_close",
         [](int scale) {
             return drawCross(20, 5.5, 1.5, closeGrey, scale);
         }},
        {"icon_clear", drawClear},
        {"icon_window_close2",
         [](int scale) {
             return drawCross(24, 7, 1.5, hintGrey, scale);
         }},
        {"icon_language_select",
         [&](int scale) {
             return drawCheck(20, popupCheck, 2, popupBlue, scale);
         }},
        {"icon_right_arrow", drawRightArrow},
        {"icon_caption_setting",
         [](int scale) {
             return drawCaptionSetting(menuGrey, scale);
         }},
        {"icon_caption_setting_select",
         [](int scale) {
             return drawCaptionSetting(selectBlue, scale);
         }},
        {"icon_voice_setting",
         [](int scale) {
             return drawVoiceSetting(menuGrey, scale);
         }},
        {"icon_voice_setting_select",
         [](int scale) {
             return drawVoiceSetting(selectBlue, scale);
         }},
        {"icon_service_setting",
         [](int scale) {
             return drawServiceSetting(menuGrey, scale);
         }},
        {"icon_service_setting_select",
         [](int scale) {
             return drawServiceSetting(selectBlue, scale);
         }},
        {"icon_color_select",
         [&](int scale) {
             return drawCheck(14, colorCheck, 1.8, Qt::white, scale);
         }},
        {"icon_color_select_blue",
         [&](int scale) {
             return drawCheck(14, colorCheck, 1.8, selectBlue, scale);
         }},
        {"icon_switcher_on",
         [](int scale) {
             return drawSwitcher(true, scale);
         }},
        {"icon_switcher_off",
         [](int scale) {
             return drawSwitcher(false, scale);
         }},
        {"icon_slide_alpha_handle", drawSliderHandle},
        {"icon_down_arrow", drawDownArrow},
        {"icon_microphone", drawMicrophone},
        {"icon_status_ok",
         [](int scale) {
             return drawStatus(statusOkGreen, StatusSign::Check, scale);
         }},
        {"icon_status_info",
         [](int scale) {
             return drawStatus(statusInfoBlue, StatusSign::Ellipsis, scale);
         }},
        {"icon_status_warning",
         [](int scale) {
             return drawStatus(statusWarningAmber, StatusSign::Exclamation, scale);
         }},
        {"icon_status_error",
         [](int scale) {
             return drawStatus(statusErrorRed, StatusSign::Cross, scale);
         }},
        {"icon_save_transcript", drawSaveTranscript},
        {"icon_transcripts", drawTranscripts},
    };

    // A failed file is reported and counted, and the loop goes on with the rest.
    int failures = 0;
    for (const Image &image : images) {
        for (const auto &scale : kScales) {
            const QString path = QDir(folder).filePath(QLatin1String(image.name) +
                                                       QLatin1String(scale.second) + QLatin1String(".png"));
            if (image.draw(scale.first).save(path, "PNG")) {
                std::printf("%s\n", qUtf8Printable(path));
            } else {
                std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(path));
                ++failures;
            }
        }
    }
    // The exit code is 1 if any file could not be written.
    return failures == 0 ? 0 : 1;
}
