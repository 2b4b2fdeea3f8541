/*
 * Table-driven test of ResultParser::parse, which turns one text message from the recognition
 * service into a RecognitionMessage. Each row gives the raw message and every field of the
 * expected result (kind, isFinal, text, errNo, errMsg), so it also pins the default values left in
 * fields that do not apply. Rows fall into three groups: results, service errors, and messages
 * that must yield Kind::Nothing. Most messages are built with json() from a QJsonObject; the
 * malformed ones are written out by hand.
 */
#include "ResultParser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

using Kind = RecognitionMessage::Kind;

// Serialises without whitespace; toJson gives UTF-8, decoded back so the parser receives a
// QString.
QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// Lets QTest::addColumn<Kind> and QFETCH carry the enum in the data rows.
Q_DECLARE_METATYPE(RecognitionMessage::Kind)

// The recognition service's text messages, one at a time: what each one says.
class TestResultParser : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

void TestResultParser::parse_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("isFinal");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("errNo");
    QTest::addColumn<QString>("errMsg");

    const QString fin = QStringLiteral("FIN_TEXT");
    const QString mid = QStringLiteral("MID_TEXT");
    const QString x = QStringLiteral("x");
    const auto type = QStringLiteral("type");
    const auto result = QStringLiteral("result");
    const auto errNo = QStringLiteral("err_no");
    const auto errMsg = QStringLiteral("err_msg");

    // Results.
    QTest::newRow("partial") << json({{errNo, 0}, {type, mid}, {result, QStringLiteral("今天")}})
                             << Kind::Result << false << QStringLiteral("今天") << 0 << QString();
    // MID_TEXT gives isFinal false and FIN_TEXT gives true; err_no 0 and a missing err_no both
    // count as no error.
    QTest::newRow("final") << json({{errNo, 0}, {type, fin}, {result, QStringLiteral("今天天气很好。")}})
                           << Kind::Result << true << QStringLiteral("今天天气很好。") << 0 << QString();
    QTest::newRow("final without err_no")
        << json({{type, fin}, {result, x}}) << Kind::Result << true << x << 0 << QString();
    QTest::newRow("other members ignored")
        << json({{type, mid}, {result, x}, {QStringLiteral("start_time"), 120}, {QStringLiteral("sn"), x}})
        << Kind::Result << false << x << 0 << QString();
    // The result string is returned exactly as sent, with surrounding spaces, markup and entities
    // kept: no trimming and no unescaping.
    QTest::newRow("text passed on unchanged")
        << json({{type, fin}, {result, QStringLiteral("  <b>a</b> &amp; \"b\" ")}}) << Kind::Result << true
        << QStringLiteral("  <b>a</b> &amp; \"b\" ") << 0 << QString();
    QTest::newRow("emoji") << json({{type, fin}, {result, QStringLiteral("ok 😀")}}) << Kind::Result << true
                           << QStringLiteral("ok 😀") << 0 << QString();

    // Service errors: what the next connection attempt is told, whatever else the message holds.
    QTest::newRow("account refused") << json({{errNo, -3004},
                                              {errMsg, QStringLiteral("authentication failed")},
                                              {type, QStringLiteral("FIN_TEXT")}})
                                     << Kind::ServiceError << false << QString() << -3004
                                     << QStringLiteral("authentication failed");
    QTest::newRow("error with a result")
        << json({{errNo, -3005}, {errMsg, QStringLiteral("asr server error")}, {type, fin}, {result, x}})
        << Kind::ServiceError << false << QString() << -3005 << QStringLiteral("asr server error");
    // A missing err_msg, or one that is not a string, leaves errMsg empty while the error itself
    // still counts.
    QTest::newRow("error without a message")
        << json({{errNo, -3008}}) << Kind::ServiceError << false << QString() << -3008 << QString();
    QTest::newRow("error message not text") << json({{errNo, -3001}, {errMsg, 5}}) << Kind::ServiceError
                                            << false << QString() << -3001 << QString();
    // An err_no too large for int is clamped to INT_MAX rather than wrapped: 1e12 becomes
    // 2147483647.
    QTest::newRow("error number beyond int")
        << json({{errNo, 1e12}}) << Kind::ServiceError << false << QString() << INT_MAX << QString();
    // A non-integral err_no is still an error, reported as -1, even though type and result would
    // otherwise make a valid final result.
    QTest::newRow("error number a fraction") << json({{errNo, 0.5}, {type, fin}, {result, x}})
                                             << Kind::ServiceError << false << QString() << -1 << QString();

    // Neither.
    const auto nothing = [](const char *name, const QString &message) {
        QTest::newRow(name) << message << Kind::Nothing << false << QString() << 0 << QString();
    };
    nothing("not JSON", QStringLiteral("FIN_TEXT 你好"));
    nothing("empty message", QString());
    nothing("truncated JSON", QStringLiteral("{\"type\":\"FIN_TEXT\",\"result\":\"你好"));
    nothing("JSON array", QStringLiteral("[{\"type\":\"FIN_TEXT\",\"result\":\"x\"}]"));
    nothing("JSON string", QStringLiteral("\"FIN_TEXT\""));
    // A complete object, a NUL, then more JSON: the whole message is rejected rather than the part
    // before the NUL being parsed.
    QString withNul = QStringLiteral("{\"type\":\"FIN_TEXT\",\"result\":\"x\"}");
    withNul.append(QChar(0));
    withNul.append(QStringLiteral("{}"));
    nothing("NUL inside", withNul);
    // err_no must be a JSON number: the string "0" or null does not read as "no error", it makes
    // the message unusable.
    nothing("err_no as text", json({{errNo, QStringLiteral("0")}, {type, fin}, {result, x}}));
    nothing("err_no null", json({{errNo, QJsonValue()}, {type, fin}, {result, x}}));
    nothing("result a number", json({{type, fin}, {result, 5}}));
    nothing("result an object", json({{type, fin}, {result, QJsonObject{{QStringLiteral("text"), x}}}}));
    // An empty result string is treated like a missing one.
    nothing("result empty", json({{type, fin}, {result, QString()}}));
    nothing("result missing", json({{type, fin}}));
    nothing("type a number", json({{type, 2}, {result, x}}));
    // type is matched case-sensitively.
    nothing("type in lower case", json({{type, QStringLiteral("fin_text")}, {result, x}}));
    // err_no 0 with a type other than MID_TEXT or FIN_TEXT is neither a result nor an error.
    nothing("keep-alive", json({{errNo, 0}, {type, QStringLiteral("HEARTBEAT")}}));
    nothing("unknown type", json({{type, QStringLiteral("HEARTBEAT")}, {result, x}}));
    nothing("type missing", json({{result, x}}));
    // A lone high-surrogate escape in the result rejects the message rather than passing on broken
    // text.
    nothing("half a surrogate pair", QStringLiteral("{\"type\":\"FIN_TEXT\",\"result\":\"a\\ud800b\"}"));
    // 100000 nested arrays must simply yield Nothing, without the depth bringing the parser down.
    nothing("deep nesting", QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']')));
    // The result alone is kMaxMessageChars long, so with its JSON wrapping the message is past the
    // limit and must yield Nothing.
    QString huge = QStringLiteral("{\"type\":\"FIN_TEXT\",\"result\":\"");
    huge += QString(ResultParser::kMaxMessageChars, QLatin1Char('a'));
    huge += QStringLiteral("\"}");
    nothing("result beyond the longest message", huge);
}

// Each field is compared separately, so a failure names the field that differs.
void TestResultParser::parse()
{
    QFETCH(QString, message);
    QFETCH(Kind, kind);
    QFETCH(bool, isFinal);
    QFETCH(QString, text);
    QFETCH(int, errNo);
    QFETCH(QString, errMsg);

    const RecognitionMessage parsed = ResultParser::parse(message);
    QCOMPARE(parsed.kind, kind);
    QCOMPARE(parsed.isFinal, isFinal);
    QCOMPARE(parsed.text, text);
    QCOMPARE(parsed.errNo, errNo);
    QCOMPARE(parsed.errMsg, errMsg);
}

// Runs without any application object.
QTEST_APPLESS_MAIN(TestResultParser)
#include "TestResultParser.moc"
