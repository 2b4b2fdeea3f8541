/*
 * Checks languageTable(): each of its twelve entries carries the expected code and, depending on
 * the interface translation installed in initTestCase, the English or the Chinese display name.
 * builtOnce then swaps in the other translation and expects the same table object with unchanged
 * names.
 */
#include "CommandLine.h"
#include "LanguageTable.h"
#include "TestMain.h"

#include <QTranslator>

// The table is built once per process, in the interface language installed at that moment, so
// CTest runs this test once per interface language (TALVIK_INTERFACE=en or zh).
class TestLanguageTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void entries_data();
    void entries();
    void builtOnce();

private:
    QTranslator m_Translator;
    bool m_English = false;
};

void TestLanguageTable::initTestCase()
{
    // Any value other than exactly "en", an unset variable included, selects Chinese.
    m_English = qgetenv("TALVIK_INTERFACE") == "en";
    ArgumentMap arguments;
    arguments.insert(QStringLiteral("language"), m_English ? QStringLiteral("en") : QStringLiteral("zh"));
    // The translator is a member so it stays installed for the whole run; builtOnce later removes
    // it.
    QVERIFY(installInterfaceTranslation(*QCoreApplication::instance(), m_Translator, arguments));
}

void TestLanguageTable::entries_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    // Columns are code, English name and Chinese name, in table order. Index 2 is de, which
    // builtOnce reads back.
    const char *rows[][3] = {{"zh", "ZH", "中"},     {"en", "EN", "英"},      {"de", "DE", "德"},
                             {"fra", "FR", "法"},    {"spa", "ES", "西班牙"}, {"jp", "JA", "日"},
                             {"ru", "RU", "俄"},     {"kor", "KO", "韩"},     {"ara", "AR", "阿拉伯"},
                             {"pt", "PT", "葡萄牙"}, {"hi", "IND", "印地"},   {"it", "IT", "意大利"}};
    for (int i = 0; i < 12; ++i) {
        QTest::addRow("%s", rows[i][0]) << i << QString::fromUtf8(rows[i][0]) << QString::fromUtf8(rows[i][1])
                                        << QString::fromUtf8(rows[i][2]);
    }
}

void TestLanguageTable::entries()
{
    QFETCH(int, index);
    QFETCH(QString, code);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    const LanguageEntry &entry = languageTable().at(size_t(index));
    QCOMPARE(entry.first, code);
    // The expected name follows the interface language chosen in initTestCase.
    QCOMPARE(entry.second, m_English ? english : chinese);
}

void TestLanguageTable::builtOnce()
{
    const LanguageTable *first = &languageTable();
    const QString german = first->at(2).second;
    // Another interface language installed later does not change the names.
    QCoreApplication::removeTranslator(&m_Translator);
    QTranslator other;
    ArgumentMap arguments;
    arguments.insert(QStringLiteral("language"), m_English ? QStringLiteral("zh") : QStringLiteral("en"));
    QVERIFY(installInterfaceTranslation(*QCoreApplication::instance(), other, arguments));
    // The same address and the same German name at index 2 together show that the table was not
    // rebuilt.
    QCOMPARE(&languageTable(), first);
    QCOMPARE(languageTable().at(2).second, german);
}

TALVIK_TEST_MAIN(TestLanguageTable)
#include "TestLanguageTable.moc"
