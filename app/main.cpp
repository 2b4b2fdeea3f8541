#include "CommandLine.h"
#include "ConfigManager.h"
#include "DesktopControls.h"
#include "Logging.h"
#include "PlatformStyle.h"
#include "SingleInstance.h"
#include "SpeechRecognition.h"
#include "TerminationSignals.h"
#include "TranscriptCommand.h"
#include "TranscriptStore.h"
#include "TranslationWindow.h"
#include "TrayIcon.h"

#include <QApplication>
#include <QFile>
#include <QSessionManager>
#include <QStandardPaths>
#include <QStyle>
#include <QTextCodec>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

namespace {

// --list-sessions and --export: no window, no display, no microphone, no network.
int runTranscriptCommand(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTranslator translator;
    installInterfaceTranslation(app, translator, parseArguments(QCoreApplication::arguments()));
    // Read again now that the translation is installed, for its messages.
    const TranscriptRequest request = parseTranscriptRequest(QCoreApplication::arguments());

    QFile out;
    QFile err;
    out.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(fileno(stderr), QIODevice::WriteOnly | QIODevice::Unbuffered);
    return TranscriptCommand::run(request, TranscriptStore::defaultFilePath(), &out, &err);
}

// At the desktop's logout the session manager asks each program to save before it is ended (by
// SIGTERM, or by closing its windows): the settings and the transcript reach the disk, and
// nothing else happens (the logout may still be cancelled).
void saveForSession(QSessionManager &)
{
    qCInfo(lcApp) << "session manager: saving the settings and the transcript";
    ConfigManager::instance()->sync();
    if (TranscriptStore *store = SpeechRecognition::instance()->transcriptStore())
        store->flush(int(SpeechRecognition::kExitWaitMs));
}

// The caption windows until they are closed, the program's menu quits, or SIGTERM, SIGINT or
// SIGHUP comes: each leaves the event loop with exit code 0, and the same end follows. Tells in
// *threadsJoined whether every thread of the program was joined.
int runCaptions(int argc, char *argv[], bool *threadsJoined)
{
    // Sizes in device-independent pixels: on a 2x screen the windows keep their size, and images
    // are drawn from their @2x files.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // At logout Qt would otherwise close every window on the session manager's first request,
    // ending the program even when the logout is cancelled; the program saves instead.
    QGuiApplication::setFallbackSessionManagementEnabled(false);
    QApplication app(argc, argv);
    // First, before any window or thread exists: from here on these signals end the program as
    // closing it does, also one that comes before the event loop runs.
    TerminationSignals terminationSignals;
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, &saveForSession, Qt::DirectConnection);
    QObject::connect(&app, &QGuiApplication::saveStateRequest, &app, &saveForSession, Qt::DirectConnection);
    if (QStyle *style = PlatformWindow::createApplicationStyle())
        QApplication::setStyle(style);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("utf-8"));

    const ArgumentMap arguments = parseArguments(QCoreApplication::arguments());
    QTranslator translator;
    installInterfaceTranslation(app, translator, arguments);

    // One instance per data folder: a later start brings the running one's caption window forward
    // and ends (exit code 0), or says on standard error that it does not answer (exit code 1).
    SingleInstance instance(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    if (!instance.claim())
        return instance.exitCode();

    // Only the instance that owns the data folder reads or writes config.ini.
    if (arguments.contains(QStringLiteral("from_course")))
        ConfigManager::instance()->m_FromCourse = true;
    QGuiApplication::setWindowIcon(TrayIcon::appIcon());
    // The desktop entry it was started from, for the taskbar's icon and grouping.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.talvik.Captions"));

    // The keys saved in the desktop keyring replace those of config.ini once the keyring answers;
    // the first connection does not wait for it.
    ConfigManager::instance()->loadSecretsFromKeyring();

    TranslationWindow window;
    QObject::connect(&instance, &SingleInstance::sig_ActivationRequested, &window,
                     &TranslationWindow::bringCaptionWindowForward);
    window.showMaximized();
    window.switchToMiniWindow();
    // The tray icon (or the title strips' menu button) with the program's menu, the caption
    // bar's click-through and the global shortcut that turns it off.
    DesktopControls desktopControls(&window, SpeechRecognition::instance());
    window.startSpeechRecognition();

    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Leaving the loop wrote the settings (aboutToQuit). Then the capture thread and the transcript
    // writer are joined, the session ended and its file closed, while the data folder is still
    // this instance's; the windows go next (a microphone test with them), the lock last.
    const int code = app.exec();
    *threadsJoined = SpeechRecognition::instance()->shutDown(SpeechRecognition::kExitWaitMs);
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    // Before any argument is read: file names and texts on the command line are UTF-8.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("utf-8"));

    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    // --help: the usage text on standard output, no window, no display needed.
    if (isHelpRequest(rawArguments)) {
        std::fputs(usageText().toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (parseTranscriptRequest(rawArguments).action != TranscriptRequest::Action::None)
        return runTranscriptCommand(argc, argv);

    bool threadsJoined = true;
    const int code = runCaptions(argc, argv, &threadsJoined);
    if (!threadsJoined) {
        // The transcript writer hangs on the disk and still uses Qt SQL: tearing the process's
        // globals down under it could crash. What it had committed is safe in the file.
        qCWarning(lcApp) << "ending without tearing down: the transcript writer is still busy";
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
