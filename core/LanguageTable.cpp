/*
 * Builds the table of language codes and display names once and keeps it in a function-local
 * static, so every later call returns the same entries in the same order.
 */
#include "LanguageTable.h"

#include <QObject>

const LanguageTable &languageTable()
{
    // Initialised on the first call only, so the tr() names follow the translation installed then;
    // a translation installed later never changes them.
    static const LanguageTable table = {{
        {QStringLiteral("zh"), QObject::tr("ZH")},
        {QStringLiteral("en"), QObject::tr("EN")},
        {QStringLiteral("de"), QObject::tr("DE")},
        {QStringLiteral("fra"), QObject::tr("FR")},
        {QStringLiteral("spa"), QObject::tr("西班牙")},
        {QStringLiteral("jp"), QObject::tr("日")},
        {QStringLiteral("ru"), QObject::tr("俄")},
        {QStringLiteral("kor"), QObject::tr("韩")},
        {QStringLiteral("ara"), QObject::tr("阿拉伯")},
        {QStringLiteral("pt"), QObject::tr("葡萄牙")},
        {QStringLiteral("hi"), QObject::tr("印地")},
        {QStringLiteral("it"), QObject::tr("意大利")},
    }};
    return table;
}
