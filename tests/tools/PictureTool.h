#pragma once

// What every README picture tool takes: `<folder> [zh|en]`. Reads the arguments, installs the
// interface translation and makes the folder; false (after a message) when it cannot.

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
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
    return QDir().mkpath(*folder);
}
