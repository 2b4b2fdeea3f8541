#include "CommandLine.h"
#include "ConfigManager.h"
#include "DesktopControls.h"
#include "PlatformStyle.h"
#include "SingleInstance.h"
#include "SpeechRecognition.h"
#include "TranscriptCommand.h"
#include "TranscriptStore.h"
#include "TranslationWindow.h"
#include "TrayIcon.h"

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QStyle>
#include <QTextCodec>
#include <QTranslator>

#include <cstdio>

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

    // Sizes in device-independent pixels: on a 2x screen the windows keep their size, and images
    // are drawn from their @2x files.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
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
    return app.exec();
}
