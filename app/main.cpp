#include "CommandLine.h"
#include "ConfigManager.h"
#include "PlatformStyle.h"
#include "TranscriptCommand.h"
#include "TranscriptStore.h"
#include "TranslationWindow.h"

#include <QApplication>
#include <QFile>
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
    if (parseTranscriptRequest(rawArguments).action != TranscriptRequest::Action::None)
        return runTranscriptCommand(argc, argv);

    // Sizes in device-independent pixels: on a 2x screen the windows keep their size.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    if (QStyle *style = PlatformWindow::createApplicationStyle())
        QApplication::setStyle(style);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("utf-8"));

    const ArgumentMap arguments = parseArguments(QCoreApplication::arguments());
    if (arguments.contains(QStringLiteral("from_course")))
        ConfigManager::instance()->m_FromCourse = true;

    QTranslator translator;
    installInterfaceTranslation(app, translator, arguments);

    // The keys saved in the desktop keyring replace those of config.ini once the keyring answers;
    // the first connection does not wait for it.
    ConfigManager::instance()->loadSecretsFromKeyring();

    TranslationWindow window;
    window.showMaximized();
    window.switchToMiniWindow();
    window.startSpeechRecognition();

    QGuiApplication::setQuitOnLastWindowClosed(false);
    return app.exec();
}
