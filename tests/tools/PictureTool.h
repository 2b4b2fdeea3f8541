#pragma once

// What every README picture tool takes: `<folder> [zh|en]`. Reads the arguments, installs the
// interface translation and the program's style, and makes the folder; false (after a message)
// when it cannot.

#include "PlatformStyle.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QStringList>
#include <QStyle>
#include <QTranslator>
#include <cstdio>

inline bool setUpPictureTool(const char *tool, QTranslator &translator, QString *folder, QString *language)
{
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: %s <folder> [zh|en]\n", tool);
        return false;
    }
    *folder = arguments.at(1);
    *language = arguments.size() > 2 ? arguments.at(2) : QStringLiteral("zh");
    if (!translator.load(QStringLiteral(":/resources/tr_%1.qm").arg(*language)) ||
        !QCoreApplication::installTranslator(&translator)) {
        std::fprintf(stderr, "no interface translation for %s\n", qUtf8Printable(*language));
        return false;
    }
    // Drawn as the program draws them.
    if (QStyle *style = PlatformWindow::createApplicationStyle())
        QApplication::setStyle(style);
    return QDir().mkpath(*folder);
}

// Writes one picture and names it on standard output; false (after a message) when it cannot.
inline bool savePicture(const QImage &image, const QString &path)
{
    if (image.save(path, "PNG")) {
        std::printf("%s\n", qUtf8Printable(path));
        return true;
    }
    std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(path));
    return false;
}
