/*
 * Checks the START frame that StartFrame::text builds from an app id and a key, and that
 * StartFrame::forLog gives the same frame with the key masked. forLog_data supplies pairs of a key
 * and the masked form that forLog must show.
 */
#include "StartFrame.h"
#include "TestMain.h"

// The START frame as it goes on the wire, and its form for log lines.
class TestStartFrame : public QObject
{
    Q_OBJECT

private slots:
    void text();
    void forLog_data();
    void forLog();
};

void TestStartFrame::text()
{
    const QString frame = StartFrame::text(51736842, QStringLiteral("Qm7Lp2Xv9RtK4wZc8NbH3sJd"));
    QCOMPARE(frame, QStringLiteral("{\"type\":\"START\",\"data\":{\"appid\":51736842,\"appkey\":"
                                   "\"Qm7Lp2Xv9RtK4wZc8NbH3sJd\", \"dev_pid\": 15372,\"cuid\": \"cuid-1\","
                                   "\"format\":\"pcm\",\"sample\":16000}}"));
    // A key holding arg() markers is inserted as it is.
    QVERIFY(StartFrame::text(1, QStringLiteral("a%1b%2")).contains(QLatin1String("\"appkey\":\"a%1b%2\"")));
}

void TestStartFrame::forLog_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("shown");
    QTest::newRow("24 characters") << QStringLiteral("Qm7Lp2Xv9RtK4wZc8NbH3sJd") << QStringLiteral("Qm***");
    // Keys of five or more characters keep their first two characters before "***", so "abcde"
    // becomes "ab***". Keys of four characters or fewer show only "***".
    QTest::newRow("5 characters") << QStringLiteral("abcde") << QStringLiteral("ab***");
    QTest::newRow("4 characters") << QStringLiteral("abcd") << QStringLiteral("***");
    QTest::newRow("1 character") << QStringLiteral("a") << QStringLiteral("***");
}

void TestStartFrame::forLog()
{
    QFETCH(QString, key);
    QFETCH(QString, shown);
    const QString line = StartFrame::forLog(51736842, key);
    // Comparing with text() on the masked key checks the whole frame, not only the appkey field.
    QCOMPARE(line, StartFrame::text(51736842, shown));
    // The full key must never appear as the appkey value.
    QVERIFY(!line.contains(QStringLiteral("\"appkey\":\"%1\"").arg(key)));
}

TALVIK_TEST_MAIN(TestStartFrame)
#include "TestStartFrame.moc"
