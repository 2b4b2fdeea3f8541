#include "ResultParser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>
#include <limits>

namespace {

// An error's number as the service means it: a whole number; beyond int's range, the nearest
// one it holds; a number with a fraction is no code at all, and reads as -1.
int errorCode(double value)
{
    if (std::trunc(value) != value)
        return -1;
    return int(qBound<double>(std::numeric_limits<int>::min(), value, std::numeric_limits<int>::max()));
}

} // namespace

RecognitionMessage ResultParser::parse(const QString &message)
{
    RecognitionMessage parsed;
    if (message.size() > kMaxMessageChars)
        return parsed;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
    if (!document.isObject())
        return parsed;
    const QJsonObject object = document.object();

    // "err_no" is 0 for a result. A missing member counts as 0; any other number marks an error
    // message; a value of another JSON type marks a message that is neither.
    const QJsonValue errNo = object.value(QLatin1String("err_no"));
    if (!errNo.isUndefined() && !errNo.isDouble())
        return parsed;
    if (errNo.isDouble() && errNo.toDouble() != 0) {
        parsed.kind = RecognitionMessage::Kind::ServiceError;
        parsed.errNo = errorCode(errNo.toDouble());
        const QJsonValue errMsg = object.value(QLatin1String("err_msg"));
        if (errMsg.isString() && errMsg.toString().isValidUtf16())
            parsed.errMsg = errMsg.toString();
        return parsed;
    }

    const QJsonValue typeValue = object.value(QLatin1String("type"));
    const QJsonValue resultValue = object.value(QLatin1String("result"));
    if (!typeValue.isString() || !resultValue.isString())
        return parsed;
    const QString type = typeValue.toString();
    const QString result = resultValue.toString();
    // JSON escapes can spell halves of surrogate pairs; such text is not a sentence.
    if (result.isEmpty() || !result.isValidUtf16())
        return parsed;
    if (type == QLatin1String("FIN_TEXT"))
        parsed.isFinal = true;
    else if (type != QLatin1String("MID_TEXT"))
        return parsed;
    parsed.kind = RecognitionMessage::Kind::Result;
    parsed.text = result;
    return parsed;
}
