// A window that records where it is clicked, for tests of what lets the mouse through to it:
//
//     talvik_click_recorder <file> <x> <y> <width> <height>
//
// Opens a plain window at that place on the screen and appends "ready" to the file once it is
// shown, then "click <x> <y>" (screen coordinates) for every mouse button pressed on it.

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QWidget>

#include <cstdio>

namespace {

class ClickRecorder : public QWidget
{
public:
    explicit ClickRecorder(const QString &path)
        : m_File(path)
    {
        setWindowTitle(QStringLiteral("click-recorder"));
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, QColor(0x30, 0x60, 0x90));
        setPalette(colours);
    }

    bool open() { return m_File.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered); }

protected:
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        write(QByteArrayLiteral("ready"));
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        write(QByteArrayLiteral("click ") + QByteArray::number(event->globalPos().x()) + ' ' +
              QByteArray::number(event->globalPos().y()));
    }

private:
    void write(const QByteArray &line) { m_File.write(line + '\n'); }

    QFile m_File;
};

} // namespace

int main(int argc, char *argv[])
{
    // On the X display it is started on, whatever platform the test itself runs its widgets on.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 6) {
        std::fputs("usage: talvik_click_recorder <file> <x> <y> <width> <height>\n", stderr);
        return 2;
    }
    ClickRecorder window(arguments.at(1));
    if (!window.open()) {
        std::fputs("cannot open the file\n", stderr);
        return 1;
    }
    window.setGeometry(arguments.at(2).toInt(), arguments.at(3).toInt(), arguments.at(4).toInt(),
                       arguments.at(5).toInt());
    window.show();
    return app.exec();
}
