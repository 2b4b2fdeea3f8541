#include "ProgramRig.h"

#include "ChildProcess.h"
#include "StandInConfig.h"
#include "TestCertificates.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QProcessEnvironment>
#include <QSettings>
#include <QtTest>

#include <csignal>
#include <signal.h>
#include <sys/types.h>

namespace {

// "<seconds>.<milliseconds> <category> <message>", the time on the monotonic clock.
const char kMessagePattern[] = "%{time boot} %{category} %{message}";

} // namespace

ProgramRig::ProgramRig() = default;

ProgramRig::~ProgramRig()
{
    // The program first (it would complain about its display going), then the window manager
    // and the tray, then the display.
    if (m_Program && m_Program->state() != QProcess::NotRunning) {
        // The program's signals are cut from this first, so nothing it emits while being killed
        // reaches readLog on a rig that is being destroyed.
        m_Program->disconnect(this);
        m_Program->kill();
        m_Program->waitForFinished(10000);
    }
    m_Program.reset();
    m_Helpers.clear();
    m_Display.stop();
}

bool ProgramRig::fail(const QString &message)
{
    // The reason is kept in m_Error and false is returned, so a step can fail in one expression:
    // return fail(...) or ok || fail(...).
    m_Error = message;
    return false;
}

bool ProgramRig::startSound(const QStringList &microphones)
{
    if (!m_Sound.start(microphones))
        return fail(m_Sound.errorString());
    return true;
}

bool ProgramRig::startServices()
{
    const TestCertificates &certificates = TestCertificates::instance();
    if (!certificates.isValid())
        return fail(certificates.error());
    // This short-circuits: when recognition cannot listen, translation is not started.
    if (!recognition.listen() || !translation.listen())
        return fail(QStringLiteral("the stand-ins cannot listen"));
    return true;
}

QString ProgramRig::configPath() const
{
    // The program inherits the same XDG_DATA_HOME through programEnvironment(), so it reads this
    // file unless setProgramEnvironment() overrides that variable.
    return programConfigPath(qEnvironmentVariable("XDG_DATA_HOME"));
}

bool ProgramRig::writeConfig(const QUrl &recognitionUrl, const QMap<QString, QString> &general)
{
    return writeStandInConfig(configPath(), recognitionUrl, translation.url(), general) ||
           fail(QStringLiteral("cannot write ") + configPath());
}

bool ProgramRig::writeConfigWithService(const QMap<QString, QString> &service,
                                        const QMap<QString, QString> &general)
{
    return writeStandInConfig(configPath(), recognition.url(), translation.url(), general, service) ||
           fail(QStringLiteral("cannot write ") + configPath());
}

bool ProgramRig::startDisplay()
{
    // A display is started once; while it has a name, later calls reuse it.
    if (!m_Display.name().isEmpty())
        return true;
    return m_Display.start() || fail(m_Display.errorString());
}

bool ProgramRig::startOnDisplay(const QString &program, const QStringList &arguments)
{
    if (!startDisplay())
        return false;
    auto process = std::make_unique<ChildProcess>(SIGKILL);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_Display.name());
    process->setProcessEnvironment(environment);
    // A helper's stderr goes to the test's own stderr and its stdout is discarded. The helper
    // lives in m_Helpers until the rig is destroyed.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(program, arguments);
    if (!process->waitForStarted(30000))
        return fail(program + QStringLiteral(" does not start: ") + process->errorString());
    m_Helpers.push_back(std::move(process));
    return true;
}

bool ProgramRig::startWindowManager()
{
    if (!startDisplay())
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_Display.name());
    QString why;
    // A window manager that loses a race with the display's start-up ends at once: it is started
    // again, a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto openbox = std::make_unique<ChildProcess>(SIGKILL);
        openbox->setProcessEnvironment(environment);
        openbox->setProcessChannelMode(QProcess::MergedChannels);
        openbox->start(QStringLiteral("openbox"), {});
        if (!openbox->waitForStarted(30000))
            return fail(QStringLiteral("openbox does not start: ") + openbox->errorString());
        QElapsedTimer waited;
        waited.start();
        // wmctrl -m succeeds only once a window manager has taken the display, which tells a
        // running openbox from one that manages the screen. An openbox that exits ends the wait
        // early.
        while (waited.elapsed() < 20000 && openbox->state() == QProcess::Running) {
            QProcess probe;
            probe.setProcessEnvironment(environment);
            probe.start(QStringLiteral("wmctrl"), {QStringLiteral("-m")});
            if (probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
                probe.exitCode() == 0) {
                m_Helpers.push_back(std::move(openbox));
                return true;
            }
            QTest::qWait(100);
        }
        // Each attempt overwrites why, so a final failure reports only the last attempt's state
        // and openbox's merged output.
        why = openbox->state() == QProcess::Running
                  ? QStringLiteral("still not managing the screen after 20 s")
                  : QStringLiteral("ended with code %1").arg(openbox->exitCode());
        why += QStringLiteral(": ") + QString::fromLocal8Bit(openbox->readAll()).trimmed();
    }
    return fail(QStringLiteral("openbox did not take the screen: ") + why);
}

void ProgramRig::setProgramEnvironment(const QString &name, const QString &value)
{
    // A later value for the same name replaces the earlier one. These are applied last in
    // programEnvironment(), so they win over its defaults, DISPLAY included.
    m_ExtraEnvironment.insert(name, value);
}

QProcessEnvironment ProgramRig::programEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_Display.name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The fixed pattern is the layout parseLine() expects. The logging rule turns the program's
    // debug categories on, so waitFor() has lines to find.
    environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QString::fromLatin1(kMessagePattern));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("talvik.*.debug=true"));
    for (auto it = m_ExtraEnvironment.cbegin(); it != m_ExtraEnvironment.cend(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

int ProgramRig::runSecondInstance(const QStringList &arguments, int timeoutMs, QString *output)
{
    ChildProcess second(SIGKILL);
    second.setProcessEnvironment(programEnvironment());
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(programPath(), arguments);
    QElapsedTimer waited;
    waited.start();
    // The first instance answers through the event loop, which must keep turning here.
    while (second.state() != QProcess::NotRunning && waited.elapsed() < timeoutMs) {
        // waitForFinished blocks without running events, so qWait follows it; each round takes
        // roughly 20 ms.
        second.waitForFinished(10);
        QTest::qWait(10);
    }
    if (output)
        *output += QString::fromLocal8Bit(second.readAll());
    // -1 stands for both a timeout and a crash, so a real exit code of -1 cannot be told apart
    // from them.
    if (second.state() != QProcess::NotRunning || second.exitStatus() != QProcess::NormalExit)
        return -1;
    return second.exitCode();
}

int ProgramRig::waitForExit(int timeoutMs)
{
    if (!m_Program)
        return -1;
    QElapsedTimer waited;
    waited.start();
    while (m_Program->state() != QProcess::NotRunning && waited.elapsed() < timeoutMs)
        QTest::qWait(5);
    if (m_Program->state() != QProcess::NotRunning)
        return -1;
    // A last readLog takes output that came after the final readyRead signal. A trailing line
    // without a newline stays in m_Partial.
    readLog();
    return m_Program->exitStatus() == QProcess::NormalExit ? m_Program->exitCode() : -1;
}

int ProgramRig::recordingStreams()
{
    QByteArray output;
    if (!m_Sound.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")},
                       &output))
        return -1;
    // Counts the non-empty lines, one per recording stream. "1\t…\n2\t…\n" splits into three
    // parts, one of them empty, giving 2. Empty output splits into one empty part, giving 0.
    return int(output.split('\n').count() - output.split('\n').count(QByteArray()));
}

bool ProgramRig::startProgram(const QStringList &extraArguments)
{
    if (!launchProgram(extraArguments))
        return false;
    // The search starts from index 0 of m_Log, which launchProgram() does not clear.
    if (waitFor(QStringLiteral("QWebSocket::stateChanged:"), QString(), 0, 60000) < 0)
        return fail(QStringLiteral("the program never tried to connect\n") + tail());
    return true;
}

bool ProgramRig::launchProgram(const QStringList &extraArguments)
{
    if (!startDisplay())
        return false;
    // Replacing m_Program destroys any earlier process object, while m_Log and m_Partial carry
    // over.
    m_Program = std::make_unique<ChildProcess>(SIGKILL);
    m_Program->setProcessEnvironment(programEnvironment());
    m_Program->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_Program.get(), &QProcess::readyReadStandardOutput, this, &ProgramRig::readLog);
    // "-language en" always comes before the caller's arguments.
    m_Program->start(programPath(),
                     QStringList{QStringLiteral("-language"), QStringLiteral("en")} + extraArguments);
    if (!m_Program->waitForStarted(30000))
        return fail(QStringLiteral("the program does not start: ") + m_Program->errorString());
    return true;
}

QString ProgramRig::programPath()
{
    const QString other = qEnvironmentVariable("TALVIK_PROGRAM_PATH");
    // TALVIK_PROGRAM_PATH, when set and non-empty, overrides the path compiled in as
    // TALVIK_PROGRAM.
    return other.isEmpty() ? QStringLiteral(TALVIK_PROGRAM) : other;
}

qint64 ProgramRig::pid() const
{
    return m_Program ? m_Program->processId() : 0;
}

bool ProgramRig::isRunning() const
{
    return m_Program && m_Program->state() == QProcess::Running;
}

void ProgramRig::readLog()
{
    // Output arrives in arbitrary chunks. Bytes after the last newline wait in m_Partial for the
    // rest of their line.
    m_Partial += m_Program->readAllStandardOutput();
    int end;
    while ((end = m_Partial.indexOf('\n')) >= 0) {
        parseLine(m_Partial.left(end));
        m_Partial.remove(0, end + 1);
    }
}

void ProgramRig::parseLine(const QByteArray &raw)
{
    // TALVIK_PROGRAM_LOG=<file>: the program's whole log is kept there too.
    static const QString copyPath = qEnvironmentVariable("TALVIK_PROGRAM_LOG");
    // copyPath is static, so the variable is read once per test process. The file is opened and
    // closed for every line.
    if (!copyPath.isEmpty()) {
        QFile copy(copyPath);
        if (copy.open(QIODevice::WriteOnly | QIODevice::Append))
            copy.write(raw + '\n');
    }
    Line line;
    const QByteArray text = raw.trimmed();
    const int firstSpace = text.indexOf(' ');
    const int secondSpace = firstSpace < 0 ? -1 : text.indexOf(' ', firstSpace + 1);
    // "12.345 app.audio hello" gives seconds 12, milliseconds 345, category app.audio and message
    // hello. A line of any other shape becomes a message with no category, stamped with the time
    // it was read.
    const QList<QByteArray> time = text.left(firstSpace).split('.');
    bool secondsOk = false, millisecondsOk = false;
    const quint64 seconds = time.value(0).toULongLong(&secondsOk);
    const quint64 milliseconds = time.value(1).toULongLong(&millisecondsOk);
    const qint64 now = nowMs();
    if (time.size() == 2 && secondsOk && millisecondsOk && secondSpace > 0) {
        // The pattern writes the monotonic milliseconds cut to 32 bits; the line is from just now.
        const quint32 stamp = quint32(seconds * 1000 + milliseconds);
        // The unsigned difference is how long ago the line was stamped, and it stays correct
        // across a 32-bit wrap. With stamp 12345 and quint32(now) ending 12400, the difference is
        // 55, so ms = now - 55.
        line.ms = now - qint64(quint32(quint32(now) - stamp));
        line.category = QString::fromUtf8(text.mid(firstSpace + 1, secondSpace - firstSpace - 1));
        line.message = QString::fromUtf8(text.mid(secondSpace + 1));
    } else {
        line.ms = now;
        line.message = QString::fromUtf8(text);
    }
    m_Log.append(line);
}

int ProgramRig::find(const QString &label, const QString &text, int from) const
{
    // The label must begin the message, and a non-empty text may appear anywhere in it. A negative
    // from starts at 0.
    for (int i = qMax(0, from); i < m_Log.size(); ++i) {
        const QString &message = m_Log.at(i).message;
        if (message.startsWith(label) && (text.isEmpty() || message.contains(text)))
            return i;
    }
    return -1;
}

int ProgramRig::count(const QString &label, const QString &text, int from) const
{
    int n = 0;
    // Each search resumes one past the last hit, so a line is counted at most once.
    for (int i = find(label, text, from); i >= 0; i = find(label, text, i + 1))
        ++n;
    return n;
}

QVector<qint64> ProgramRig::times(const QString &label, const QString &text) const
{
    QVector<qint64> found;
    for (int i = find(label, text); i >= 0; i = find(label, text, i + 1))
        found.append(m_Log.at(i).ms);
    return found;
}

int ProgramRig::waitFor(const QString &label, const QString &text, int from, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const int found = find(label, text, from);
        if (found >= 0)
            return found;
        // The search runs before this check, so after the program ends one last search over what
        // has been read still happens before -1.
        if (waited.elapsed() > timeoutMs || !isRunning())
            return -1;
        QTest::qWait(5);
    }
}

QString ProgramRig::tail(int lines) const
{
    QStringList text;
    for (int i = qMax(0, m_Log.size() - lines); i < m_Log.size(); ++i) {
        const Line &line = m_Log.at(i);
        // Messages are cut to 300 characters so a failure report stays readable.
        text.append(QString::number(line.ms) + QLatin1Char(' ') + line.category + QLatin1Char(' ') +
                    line.message.left(300));
    }
    return text.join(QLatin1Char('\n'));
}

QString ProgramRig::runOnDisplay(const QString &program, const QStringList &arguments) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_Display.name());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // Whatever stdout was read is returned, also after a timeout or a failed start; stderr is not
    // included.
    process.waitForFinished(30000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QString ProgramRig::xdotool(const QStringList &arguments) const
{
    return runOnDisplay(QStringLiteral("xdotool"), arguments);
}

QString ProgramRig::wmctrl(const QStringList &arguments) const
{
    return runOnDisplay(QStringLiteral("wmctrl"), arguments);
}

QStringList ProgramRig::visibleWindows() const
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                    QString::number(pid())})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

static QHash<QString, int> windowGeometry(const ProgramRig &rig, const QString &window)
{
    QHash<QString, int> geometry;
    const QStringList lines =
        rig.xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines)
        geometry.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
    return geometry;
}

QRect ProgramRig::geometryOf(const QString &window) const
{
    const QHash<QString, int> geometry = windowGeometry(*this, window);
    // A window xdotool cannot describe gives an empty QRect at 0,0.
    return QRect(geometry.value(QStringLiteral("X")), geometry.value(QStringLiteral("Y")),
                 geometry.value(QStringLiteral("WIDTH")), geometry.value(QStringLiteral("HEIGHT")));
}

QRect ProgramRig::captionBar() const
{
    const QStringList windows = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--pid"), QString::number(pid())})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &window : windows) {
        const QHash<QString, int> geometry = windowGeometry(*this, window);
        // The caption bar is recognised by its size alone. The first visible window of this pid
        // measuring exactly 1200 by 170 px is taken.
        if (geometry.value(QStringLiteral("WIDTH")) == 1200 &&
            geometry.value(QStringLiteral("HEIGHT")) == 170)
            return QRect(geometry.value(QStringLiteral("X")), geometry.value(QStringLiteral("Y")), 1200, 170);
    }
    return QRect();
}

void ProgramRig::clickAt(int x, int y, int waitMs)
{
    xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
    // The pointer settles for 100 ms before the click, then waitMs gives the click time to take
    // effect.
    QTest::qWait(100);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    QTest::qWait(waitMs);
}

QRect ProgramRig::openAudioSettings()
{
    const QRect bar = captionBar();
    if (bar.isEmpty()) {
        fail(QStringLiteral("no caption bar among the program's windows"));
        return QRect();
    }
    // The title bar with its buttons shows while the mouse is over the captions.
    xdotool({QStringLiteral("mousemove"), QString::number(bar.x() + 600), QString::number(bar.y() + 100)});
    QTest::qWait(800);
    // The point clicked is 100 px left of the bar's right end and 15 px down, with 1.5 s for the
    // window to appear.
    clickAt(bar.x() + 1100, bar.y() + 15, 1500);

    QString settings;
    // Up to 20 searches 250 ms apart, about 5 s in all, for a visible window of this pid titled
    // exactly Setting. The first id listed is used.
    for (int attempt = 0; attempt < 20 && settings.isEmpty(); ++attempt) {
        // --all: every condition (xdotool's default is any one of them).
        settings = xdotool({QStringLiteral("search"), QStringLiteral("--all"),
                            QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid()),
                            QStringLiteral("--name"), QStringLiteral("^Setting$")})
                       .section(QLatin1Char('\n'), 0, 0)
                       .trimmed();
        if (settings.isEmpty())
            QTest::qWait(250);
    }
    if (settings.isEmpty()) {
        fail(QStringLiteral("the settings window did not open"));
        return QRect();
    }
    const QHash<QString, int> geometry = windowGeometry(*this, settings);
    const QRect window(geometry.value(QStringLiteral("X")), geometry.value(QStringLiteral("Y")),
                       geometry.value(QStringLiteral("WIDTH")), geometry.value(QStringLiteral("HEIGHT")));
    // The audio page: the second entry of the page list (150 px wide, 36 px top margin, 50 px
    // rows).
    clickAt(window.x() + 75, window.y() + 36 + 50 + 25, 800);
    return window;
}

bool ProgramRig::chooseMicrophoneInSettings(const QString &name)
{
    const QRect window = openAudioSettings();
    if (window.isEmpty())
        return false;
    const int x = window.x();
    const int y = window.y();
    const int width = window.width();
    // The microphone list, right of its label in the page's first row.
    clickAt(x + 395, y + 68, 800);
    xdotool({QStringLiteral("type"), name.left(1)});
    QTest::qWait(300);
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    QTest::qWait(500);

    // Write-through: the choice is in config.ini at once.
    bool stored = false;
    // A fresh QSettings each round makes the file be read anew, up to 40 times 250 ms apart, about
    // 10 s.
    for (int attempt = 0; attempt < 40 && !stored; ++attempt) {
        QSettings config(configPath(), QSettings::IniFormat);
        stored = config.value(QStringLiteral("useDevName")).toString() == name;
        if (!stored)
            QTest::qWait(250);
    }
    // The window's own close button, top right.
    clickAt(x + width - 22, y + 18, 800);
    if (!stored)
        return fail(QStringLiteral("the settings did not store the microphone %1").arg(name));
    return true;
}

bool ProgramRig::startMicrophoneTest()
{
    // This marks the log's end before the clicks, so only a test start logged after them counts.
    const int from = m_Log.size();
    const QRect window = openAudioSettings();
    if (window.isEmpty())
        return false;
    // The microphone list takes the focus (its popup opens and is closed again); the test button
    // comes next in the focus chain.
    clickAt(window.x() + 395, window.y() + 68, 800);
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    QTest::qWait(300);
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    QTest::qWait(300);
    xdotool({QStringLiteral("key"), QStringLiteral("space")});
    if (waitFor(QStringLiteral("startMicTest...."), QString(), from, 10000) < 0)
        return fail(QStringLiteral("the microphone test did not start\n") + tail());
    return true;
}

void ProgramRig::screenshot(const QString &path) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_Display.name());
    QProcess process;
    process.setProcessEnvironment(environment);
    // ImageMagick's import grabs the whole root window of the display; a failure is silent.
    process.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    process.waitForFinished(30000);
}

bool ProgramRig::closeWithButton()
{
    if (!isRunning())
        return fail(QStringLiteral("the program is not running (exit status %1, code %2)\n")
                        .arg(m_Program ? int(m_Program->exitStatus()) : -1)
                        .arg(m_Program ? m_Program->exitCode() : -1) +
                    tail());
    const QRect bar = captionBar();
    if (bar.isEmpty())
        return fail(QStringLiteral("no caption bar among the program's windows"));
    xdotool({QStringLiteral("mousemove"), QString::number(bar.x() + 600), QString::number(bar.y() + 100)});
    QTest::qWait(1000);
    // right() is x + width - 1, so this is 23 px inside the bar's right edge, 15 px down.
    xdotool({QStringLiteral("mousemove"), QString::number(bar.right() - 24), QString::number(bar.y() + 15)});
    QTest::qWait(300);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    if (!m_Program->waitForFinished(30000))
        return fail(QStringLiteral("the close button did not end the program within 30 s"));
    readLog();
    if (m_Program->exitStatus() != QProcess::NormalExit || m_Program->exitCode() != 0)
        return fail(QStringLiteral("closed with its close button, the program %1 with code %2\n")
                        .arg(m_Program->exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed")
                                                                            : QStringLiteral("exited"))
                        .arg(m_Program->exitCode()) +
                    tail());
    return true;
}

qint64 ProgramRig::killProgram()
{
    if (!isRunning())
        return -1;
    // The time is taken just before the signal and is returned even when the process has not ended
    // within 30 s.
    const qint64 sentMs = nowMs();
    ::kill(pid_t(m_Program->processId()), SIGKILL);
    if (!m_Program->waitForFinished(30000))
        return sentMs;
    readLog();
    // A line the kill cut off must not run into the next program's first line.
    m_Partial.clear();
    return sentMs;
}
