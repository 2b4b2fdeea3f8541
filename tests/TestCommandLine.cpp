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
};

void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("english");
    QTest::addColumn<bool>("fromCourse");
    QTest::addColumn<QString>("language");

    const QString exe = QStringLiteral("/usr/bin/talvik-captions");
    const auto args = [&exe](std::initializer_list<const char *> rest) {
        QStringList list{exe};
        for (const char *a : rest)
            list << QString::fromUtf8(a);
        return list;
    };
    QTest::newRow("none") << args({}) << false << false << QString();
    QTest::newRow("en") << args({"-language", "en"}) << true << false << QStringLiteral("en");
    QTest::newRow("EN") << args({"-language", "EN"}) << false << false << QStringLiteral("EN");
    QTest::newRow("en_US") << args({"-language", "en_US"}) << false << false << QStringLiteral("en_US");
    QTest::newRow("language last") << args({"-language"}) << false << false << QString();
    QTest::newRow("from_course alone") << args({"-from_course"}) << false << true << QString();
    QTest::newRow("from_course with value") << args({"-from_course", "1"}) << false << true << QString();
    QTest::newRow("language then from_course")
        << args({"-language", "-from_course"}) << false << true << QString();
    QTest::newRow("double dash") << args({"--language", "en"}) << false << false << QString();
    QTest::newRow("stray before first option")
        << args({"en", "-language", "en"}) << true << false << QStringLiteral("en");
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
    QTest::ignoreMessage(QtDebugMsg, message.toUtf8().constData());
    const bool installed = installInterfaceTranslation(*QCoreApplication::instance(), translator, map);
    Q_INIT_RESOURCE(translations);
    QVERIFY(!installed);
    QCOMPARE(QObject::tr("ZH"), QStringLiteral("ZH"));
}

TALVIK_TEST_MAIN(TestCommandLine)
#include "TestCommandLine.moc"
