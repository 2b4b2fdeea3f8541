// Draws the service status as the caption windows show it, one picture per state, for the
// README: the caption bar's top left with the mouse outside (background hidden, over a
// desktop-like backdrop) and the left of the main window's title strip. The real windows, driven
// through ServiceStatus's setters and drawn offscreen; tools/screenshots.sh runs it.
//
//   build/bin/StatusScreenshots <folder> [zh|en]

#include "ConfigManager.h"
#include "PictureTool.h"
#include "SpeechRecognition.h"
#include "StatusStates.h"
#include "TestEnvironment.h"
#include "TranslationData.h"
#include "TranslationMiniWindow.h"
#include "TranslationWindow.h"

#include <QApplication>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>
#include <QTranslator>
#include <cstdio>

namespace {

struct Shot
{
    StatusStates::State state;
    const char *name;
};

const Shot kShots[] = {
    {StatusStates::Connecting, "connecting"},
    {StatusStates::Listening, "listening"},
    {StatusStates::ReconnectingClosedByService, "reconnecting"},
    {StatusStates::RecognitionAccountRefused, "account-refused"},
    {StatusStates::RecognitionAccountNeeded, "account-needed"},
    {StatusStates::NoMicrophone, "no-microphone"},
    {StatusStates::MicrophoneMissing, "microphone-missing"},
    {StatusStates::MicrophoneSilent, "microphone-silent"},
    {StatusStates::SoundServerMissing, "sound-server-missing"},
    {StatusStates::TranslationFailing, "translation-failing"},
};

// A window drawn over a bright, busy desktop, where a see-through bar is hardest to read.
QImage overDesktop(QWidget *window)
{
    QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient desktop(0, 0, image.width(), image.height());
    desktop.setColorAt(0, QColor(0x6a, 0x8c, 0xaf));
    desktop.setColorAt(1, QColor(0xd8, 0xc8, 0x9a));
    painter.fillRect(image.rect(), desktop);
    painter.drawImage(0, 0, window->grab().toImage());
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QApplication app(argc, argv);
    QTranslator translator;
    QString folder;
    QString language;
    if (!setUpPictureTool("StatusScreenshots", translator, &folder, &language))
        return 2;

    const QString zh = QStringLiteral("zh");
    const QString en = QStringLiteral("en");
    TranslationDatas *model = TranslationDatas::instance();
    model->finishRecognizedText(QStringLiteral("今天我们讨论机器学习的基本概念。"), zh, en);
    model->setTranslationResult(QStringLiteral("今天我们讨论机器学习的基本概念。"),
                                QStringLiteral("Today we discuss the basic concepts of machine learning."),
                                zh, en);
    model->updateRecognizingText(QStringLiteral("首先，什么是监督学习"), zh, en);
    ConfigManager::instance()->setHideBackground(true);

    ServiceStatus *status = SpeechRecognition::instance()->status();
    TranslationWindow main;
    main.resize(1200, 200);
    main.show();
    auto *bar = new TranslationMiniWindow;
    bar->show();

    // The part of each window the status is in: the bar's top left with the first caption line,
    // and the left of the main window's title strip.
    const QRect barCorner(0, 0, 640, 90);
    const QRect titleStrip(0, 0, 640, 30);
    bool ok = true;
    for (const Shot &shot : kShots) {
        StatusStates::drive(status, shot.state);
        // The title strip lays itself out again for the new text.
        QTest::qWait(50);
        const QString suffix = QStringLiteral("%1-%2.png").arg(QLatin1String(shot.name), language);
        ok &= savePicture(overDesktop(bar).copy(barCorner),
                          QDir(folder).filePath(QStringLiteral("status-bar-") + suffix));
        ok &= savePicture(main.grab(titleStrip).toImage(),
                          QDir(folder).filePath(QStringLiteral("status-title-") + suffix));
    }
    delete bar;
    return ok ? 0 : 1;
}
