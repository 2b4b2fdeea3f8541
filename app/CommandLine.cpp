#include "CommandLine.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QTranslator>

ArgumentMap parseArguments(const QStringList &arguments)
{
    ArgumentMap map;
    QString currentKey;
    for (const QString &element : arguments) {
        if (element.startsWith(QLatin1Char('-'))) {
            currentKey = element.mid(1);
            map.insert(currentKey, QLatin1String(""));
        } else if (!currentKey.isEmpty()) {
            map.insert(currentKey, element);
        }
    }
    return map;
}

bool isEnglishInterface(const ArgumentMap &arguments)
{
    return arguments.value(QStringLiteral("language")) == QLatin1String("en");
}

QString interfaceTranslationFile(const ArgumentMap &arguments)
{
    return isEnglishInterface(arguments) ? QStringLiteral(":/resources/tr_en.qm")
                                         : QStringLiteral(":/resources/tr_zh.qm");
}

bool installInterfaceTranslation(QCoreApplication &app, QTranslator &translator, const ArgumentMap &arguments)
{
    if (translator.load(interfaceTranslationFile(arguments))) {
        app.installTranslator(&translator);
        return true;
    }
    if (isEnglishInterface(arguments))
        qCDebug(lcApp) << "load  English file error";
    else
        qCDebug(lcApp) << "load  Chinese  file  error";
    return false;
}
