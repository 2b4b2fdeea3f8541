// Draws, for the README, the settings window's Service page with a translation service other than
// the first one chosen (a local model through Ollama), the language popup with "Other pair…", and
// the "Other pair…" chooser. The real widgets, drawn offscreen; tools/screenshots.sh runs it.
//
//   build/bin/ProviderScreenshots <folder> [zh|en]

#include "ConfigManager.h"
#include "LanguageSettingPopup.h"
#include "OtherPairDialog.h"
#include "PictureTool.h"
#include "SettingWindow.h"
#include "TestEnvironment.h"
#include "TranslationProvider.h"
#include "TranslationProviders.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QPainter>
#include <QTest>
#include <QTranslator>
#include <cstdio>

namespace {} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QApplication app(argc, argv);
    QTranslator translator;
    QString folder;
    QString language;
    if (!setUpPictureTool("ProviderScreenshots", translator, &folder, &language))
        return 2;
    // A local model through Ollama, saved as the Service page saves it.
    ServiceSettings chat = ConfigManager::instance()->serviceSettings();
    chat.translationProvider = QStringLiteral("openai");
    chat.openaiModel = QStringLiteral("qwen2.5:7b");
    bool saved = false;
    QObject::connect(ConfigManager::instance(), &ConfigManager::sig_ServiceSettingsSaved,
                     [&saved] { saved = true; });
    ConfigManager::instance()->saveServiceSettings(chat, ConfigManager::SecretPlace::ConfigFile);
    if (!QTest::qWaitFor([&saved] { return saved; }, 10000))
        return 1;
    bool ok = true;

    auto *settings = new SettingWindow;
    settings->findChild<QListWidget *>(QStringLiteral("listview_menu"))->setCurrentRow(2);
    settings->show();
    QTest::qWait(100);
    ok &=
        savePicture(settings->grab().toImage(),
                    QDir(folder).filePath(QStringLiteral("settings-service-providers-%1.png").arg(language)));
    settings->close();

    QWidget window;
    window.resize(400, 300);
    LanguageSettingPopup popup(&window);
    popup.choosePair(QStringLiteral("jp"), QStringLiteral("de"));
    popup.show();
    QTest::qWait(100);
    // Its see-through corners over the caption window's dark background.
    QImage popupImage(popup.size(), QImage::Format_ARGB32_Premultiplied);
    popupImage.fill(QColor(0x1d, 0x21, 0x27));
    QPainter painter(&popupImage);
    painter.drawImage(0, 0, popup.grab().toImage());
    painter.end();
    ok &= savePicture(popupImage,
                      QDir(folder).filePath(QStringLiteral("language-popup-other-%1.png").arg(language)));
    popup.hide();

    ServiceSettings deepl = ConfigManager::instance()->serviceSettings();
    deepl.translationProvider = QStringLiteral("deepl");
    const auto provider = TranslationProviders::create(deepl);
    OtherPairDialog dialog(*provider, QStringLiteral("jp"), QStringLiteral("de"), nullptr);
    dialog.show();
    QTest::qWait(100);
    ok &= savePicture(dialog.grab().toImage(),
                      QDir(folder).filePath(QStringLiteral("other-pair-%1.png").arg(language)));
    return ok ? 0 : 1;
}
