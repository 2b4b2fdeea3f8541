// Draws the application icon of talvik-captions, a dark caption box with a speech tail holding two
// caption lines (the words heard in white, their translation in blue), at every size the desktop
// asks for, into resources/icons/hicolor/<N>x<N>/apps/talvik-captions.png (or into <folder>/<N>x<N>/apps/
// with a folder as the only argument). The PNGs are committed; run this only to change or redraw them.
//
// The icon is laid out on a 16 x 16 grid. Each size draws it afresh, every edge rounded to a whole
// pixel of that size, so that the caption lines stay sharp down to 16 px instead of being scaled
// into a blur.

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>
#include <QtMath>

#include <cstdio>

namespace {

const QColor boxDark(0x15, 0x19, 0x1d);
const QColor rimGrey(0x3a, 0x41, 0x4a); // keeps the box apart from a dark panel
const QColor heardWhite(0xff, 0xff, 0xff);
const QColor translatedBlue(0x10, 0x8c, 0xff);

const int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Positions on the 16-unit grid, in pixels of an icon `size` pixels wide.
class Grid
{
public:
    explicit Grid(int size)
        : m_Size(size)
    {}

    qreal at(qreal units) const { return qRound(units * m_Size / 16.0); }
    QRectF rect(qreal left, qreal top, qreal right, qreal bottom) const
    {
        return QRectF(QPointF(at(left), at(top)), QPointF(at(right), at(bottom)));
    }
    // Rounded by its size rather than by its edges, so that equal lengths stay equal.
    QRectF sized(qreal left, qreal top, qreal width, qreal height) const
    {
        return QRectF(at(left), at(top), at(width), at(height));
    }
    qreal scale() const { return m_Size / 16.0; }

private:
    int m_Size;
};

QImage drawIcon(int size)
{
    const Grid grid(size);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // The box, rows 2 to 12, and its tail down to row 15 at the left.
    const QRectF box = grid.rect(1, 2, 15, 12);
    const qreal radius = 2.0 * grid.scale();
    QPainterPath outline;
    outline.addRoundedRect(box, radius, radius);
    QPainterPath tail;
    tail.addPolygon(QPolygonF({QPointF(grid.at(4), grid.at(11)), QPointF(grid.at(4), grid.at(15)),
                               QPointF(grid.at(8), grid.at(11))}));
    tail.closeSubpath();
    outline = outline.united(tail);
    p.setPen(Qt::NoPen);
    p.setBrush(boxDark);
    p.drawPath(outline);
    if (size >= 32) {
        // One pixel wide at every size, drawn inside the outline.
        const qreal rim = 1.0;
        p.setClipPath(outline);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(rimGrey, 2 * rim, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(outline);
        p.setClipping(false);
        p.setPen(Qt::NoPen);
    }

    // Two caption lines two units high with a two-unit gap: the words heard, the translation
    // shorter under them. Round ends once a line is tall enough to show them.
    const QRectF heard = grid.sized(3, 4, 10, 2);
    const QRectF translated = grid.sized(3, 8, 7, 2);
    const qreal lineRadius = size >= 32 ? heard.height() / 2 : 0;
    p.setBrush(heardWhite);
    p.drawRoundedRect(heard, lineRadius, lineRadius);
    p.setBrush(translatedBlue);
    p.drawRoundedRect(translated, lineRadius, lineRadius);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QDir root(arguments.size() > 1 ? arguments.at(1) : QStringLiteral(TALVIK_ICONS_DIR));

    int failures = 0;
    for (const int size : kSizes) {
        const QString folder = root.filePath(QStringLiteral("%1x%1/apps").arg(size));
        const QString path = QDir(folder).filePath(QStringLiteral("talvik-captions.png"));
        if (QDir().mkpath(folder) && drawIcon(size).save(path, "PNG")) {
            std::printf("%s\n", qUtf8Printable(path));
        } else {
            std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(path));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
