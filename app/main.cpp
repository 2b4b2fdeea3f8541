#include "CommandLine.h"
#include "ConfigManager.h"
#include "PlatformStyle.h"
#include "TranslationWindow.h"

#include <QApplication>
#include <QStyle>
#include <QTextCodec>
#include <QTranslator>

int main(int argc, char *argv[])
{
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
