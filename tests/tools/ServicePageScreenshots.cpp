// The README's pictures of the Service page with each recognition provider other than the first
// chosen: the page as the settings window shows it, drawn offscreen.
//
//   build/bin/ServicePageScreenshots <folder> [zh|en]
//
// writes settings-service-vosk-<lang>.png and settings-service-deepgram-<lang>.png.

#include "ConfigManager.h"
#include "PictureTool.h"
#include "ServiceSettingWidget.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <cstdio>

namespace {

// The size the settings window gives its pages.
constexpr int kWidth = 560;
constexpr int kHeight = 430;

bool shoot(const QString &folder, const QString &language, const QString &provider, const QByteArray &service)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    QFile file(path);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly))
        return false;
    file.write("[General]\nTranslation_From=zh\nTranslation_To=en\n\n[service]\n" + service);
    file.close();
    ConfigManager config(path);
    ServiceSettingWidget page(&config, nullptr);
    page.resize(kWidth, kHeight);
    page.show();
    QTest::qWait(50);
    const QString out =
        QDir(folder).filePath(QStringLiteral("settings-service-%1-%2.png").arg(provider, language));
    return savePicture(page.grab().toImage(), out);
}

} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QApplication app(argc, argv);
    QTranslator translator;
    QString folder;
    QString language;
    if (!setUpPictureTool("ServicePageScreenshots", translator, &folder, &language))
        return 2;
    const bool vosk = shoot(folder, language, QStringLiteral("vosk"), "recognitionProvider=vosk\n");
    const bool deepgram = shoot(folder, language, QStringLiteral("deepgram"),
                                "recognitionProvider=deepgram\ndeepgramKey=0123456789abcdef\n");
    return vosk && deepgram ? 0 : 1;
}
