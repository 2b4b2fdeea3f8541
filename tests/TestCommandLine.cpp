/*
 * Data-driven Qt tests for the command-line helpers. parseArguments turns an argument list into an
 * ArgumentMap, which isEnglishInterface, interfaceTranslationFile and installInterfaceTranslation
 * then read; isHelpRequest and usageText are checked on their own. Each _data slot builds rows
 * that the slot of the same name reads with QFETCH, so the column names and types must match
 * within each pair.
 */
#include "CommandLine.h"
#include "ConfigManager.h"
#include "TestMain.h"

#include <QTranslator>

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void missingTranslationIsLogged_data();
    void missingTranslationIsLogged();
    void helpRequest_data();
    void helpRequest();
    void usageNamesEveryOption();
};

void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("english");
    QTest::addColumn<bool>("fromCourse");
    QTest::addColumn<QString>("language");

    const QString exe = QStringLiteral("/usr/bin/talvik-captions");
    // Prepends the program path, so each row lists only the options that follow it.
    const auto args = [&exe](std::initializer_list<const char *> rest) {
        QStringList list{exe};
        for (const char *a : rest)
            list << QString::fromUtf8(a);
        return list;
    };
    QTest::newRow("none") << args({}) << false << false << QString();
    // Only the exact value en selects English: EN and en_US keep their language text but get the
    // Chinese file.
    QTest::newRow("en") << args({"-language", "en"}) << true << false << QStringLiteral("en");
    QTest::newRow("EN") << args({"-language", "EN"}) << false << false << QStringLiteral("EN");
    QTest::newRow("en_US") << args({"-language", "en_US"}) << false << false << QStringLiteral("en_US");
    // A trailing -language with no value, or one followed by another option, leaves language
    // comparing equal to an empty string.
    QTest::newRow("language last") << args({"-language"}) << false << false << QString();
    QTest::newRow("from_course alone") << args({"-from_course"}) << false << true << QString();
    QTest::newRow("from_course with value") << args({"-from_course", "1"}) << false << true << QString();
    QTest::newRow("language then from_course")
        << args({"-language", "-from_course"}) << false << true << QString();
    // The double-dash spelling is not the language option, and a value before the first option is
    // dropped.
    QTest::newRow("double dash") << args({"--language", "en"}) << false << false << QString();
    QTest::newRow("stray before first option")
        << args({"en", "-language", "en"}) << true << false << QStringLiteral("en");
    // A second bare value replaces the first, so the last value decides English, whichever way
    // round they come.
    QTest::newRow("second value replaces")
        << args({"-language", "en", "zh"}) << false << false << QStringLiteral("zh");
    QTest::newRow("second value keeps en")
        << args({"-language", "zh", "en"}) << true << false << QStringLiteral("en");
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, english);
    QFETCH(bool, fromCourse);
    QFETCH(QString, language);

    // Every row checks the map through all three readers, so the translation file always follows
    // the English flag: tr_en.qm when it is set, otherwise tr_zh.qm.
    const ArgumentMap map = parseArguments(arguments);
    QCOMPARE(isEnglishInterface(map), english);
    QCOMPARE(map.contains(QStringLiteral("from_course")), fromCourse);
    QCOMPARE(map.value(QStringLiteral("language")), language);
    QCOMPARE(interfaceTranslationFile(map),
             english ? QStringLiteral(":/resources/tr_en.qm") : QStringLiteral(":/resources/tr_zh.qm"));
    // An option without a value maps to an empty, non-null string.
    if (map.contains(QStringLiteral("from_course")) && arguments.last() == QLatin1String("-from_course"))
        QVERIFY(!map.value(QStringLiteral("from_course")).isNull());
}

void TestCommandLine::missingTranslationIsLogged_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("message");
    QTest::newRow("english") << QStringLiteral("en") << QStringLiteral("load  English file error");
    QTest::newRow("chinese") << QStringLiteral("zh") << QStringLiteral("load  Chinese  file  error");
}

void TestCommandLine::missingTranslationIsLogged()
{
    QFETCH(QString, language);
    QFETCH(QString, message);
    ArgumentMap map;
    map.insert(QStringLiteral("language"), language);

    // Without the embedded translations the interface keeps its source texts and says why.
    Q_CLEANUP_RESOURCE(translations);
    QTranslator translator;
    // ignoreMessage makes the test fail unless this exact debug text, with its doubled spaces, is
    // logged.
    QTest::ignoreMessage(QtDebugMsg, message.toUtf8().constData());
    const bool installed = installInterfaceTranslation(*QCoreApplication::instance(), translator, map);
    // Registering the resource again before the checks keeps it available to later tests even if a
    // QVERIFY returns early.
    Q_INIT_RESOURCE(translations);
    QVERIFY(!installed);
    // An untranslated source text coming back unchanged shows that no translator took effect.
    QCOMPARE(QObject::tr("ZH"), QStringLiteral("ZH"));
}

void TestCommandLine::helpRequest_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("help");
    const QString exe = QStringLiteral("/usr/bin/talvik-captions");
    QTest::newRow("none") << QStringList{exe} << false;
    QTest::newRow("--help") << QStringList{exe, QStringLiteral("--help")} << true;
    QTest::newRow("-h") << QStringList{exe, QStringLiteral("-h")} << true;
    QTest::newRow("-help") << QStringList{exe, QStringLiteral("-help")} << true;
    QTest::newRow("after other options")
        << QStringList{exe, QStringLiteral("-language"), QStringLiteral("en"), QStringLiteral("--help")}
        << true;
    QTest::newRow("beside an export")
        << QStringList{exe, QStringLiteral("--export"), QStringLiteral("last"), QStringLiteral("-h")} << true;
    // Matching is by whole token, so a bare help or --helpful is not a request.
    QTest::newRow("a value, not an option") << QStringList{exe, QStringLiteral("help")} << false;
    QTest::newRow("longer option") << QStringList{exe, QStringLiteral("--helpful")} << false;
    // The first element is the program path and is not read as an option, even when it looks like
    // one.
    QTest::newRow("program path only") << QStringList{QStringLiteral("--help")} << false;
}

void TestCommandLine::helpRequest()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, help);
    QCOMPARE(isHelpRequest(arguments), help);
}

void TestCommandLine::usageNamesEveryOption()
{
    const QString usage = usageText();
    const QStringList options = {
        QStringLiteral("-language en"),     QStringLiteral("-from_course"),
        QStringLiteral("-h, --help"),       QStringLiteral("--list-sessions"),
        QStringLiteral("--export last|ID"), QStringLiteral("--format txt|srt|vtt|csv"),
        QStringLiteral("-o FILE")};
    // Passing the option as the failure message shows which one the usage text lacks.
    for (const QString &option : options)
        QVERIFY2(usage.contains(option), qPrintable(option));
    QVERIFY(usage.startsWith(QLatin1String("Usage: talvik-captions")));
    QVERIFY(usage.endsWith(QLatin1Char('\n')));
    // Readable in an 80-column terminal.
    for (const QString &line : usage.split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= 80, qPrintable(line));
}

TALVIK_TEST_MAIN(TestCommandLine)
#include "TestCommandLine.moc"
