/*
 * Builds the signed GET for one sentence and reads the service's JSON reply. build signs the app
 * id, text, salt and secret key with an MD5 hex digest and sends every field as a query item.
 * parse sorts the reply into a service error, translated segments, or, when neither is found,
 * Unusable.
 */
#include "TranslationRequest.h"

#include "ServiceSettings.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

namespace {

// The service reports success by leaving "error_code" out; some of its replies carry the
// success code 52000. Anything else present, of whatever JSON type, is a refusal.
bool isServiceError(const QJsonValue &errorCode)
{
    // A boolean, array or object is treated as an error; an empty string or the number 52000 is
    // not.
    switch (errorCode.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return false;
    case QJsonValue::String:
        return !errorCode.toString().isEmpty() && errorCode.toString() != QLatin1String("52000");
    case QJsonValue::Double:
        return errorCode.toDouble() != 52000;
    default:
        return true;
    }
}

QString codeText(const QJsonValue &errorCode)
{
    if (errorCode.isString())
        return errorCode.toString();
    if (errorCode.isDouble())
        return QString::number(errorCode.toDouble(), 'g', 17);
    return QStringLiteral("?");
}

} // namespace

namespace TranslationRequest {

QNetworkRequest build(const ServiceSettings &service, const QString &text, const QString &from,
                      const QString &to, const QString &salt)
{
    const QString appId = service.translationAppId;
    // The signature covers the raw text, not its encoded form, in the order app id, text, salt,
    // secret key; toHex gives lowercase hex digits.
    const QByteArray sign =
        QCryptographicHash::hash(QString(appId + text + salt + service.translationSecretKey).toUtf8(),
                                 QCryptographicHash::Md5)
            .toHex();

    // Every value goes out fully percent-encoded: left to QUrlQuery, a "+" in the sentence would
    // travel raw and reach the service as a space, and the signature would no longer match.
    const auto encoded = [](const QString &value) {
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("q"), encoded(text));
    query.addQueryItem(QStringLiteral("from"), encoded(from));
    query.addQueryItem(QStringLiteral("to"), encoded(to));
    query.addQueryItem(QStringLiteral("appid"), encoded(appId));
    query.addQueryItem(QStringLiteral("salt"), salt);
    // The signature is plain hex digits, so it needs no encoding.
    query.addQueryItem(QStringLiteral("sign"), QString::fromLatin1(sign));
    QUrl url = service.translationUrl;
    url.setQuery(query);

    return QNetworkRequest(url);
}

TranslationReply parse(const QByteArray &body)
{
    TranslationReply reply;
    // Invalid JSON or a non-object gives an empty object: no error_code, so no error, then no
    // trans_result, so the reply stays Unusable.
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QJsonValue errorCode = object.value(QLatin1String("error_code"));
    if (isServiceError(errorCode)) {
        reply.kind = TranslationReply::Kind::ServiceError;
        reply.errorCode = codeText(errorCode);
        reply.errorMsg = object.value(QLatin1String("error_msg")).toString();
        return reply;
    }
    const QJsonArray segments = object.value(QLatin1String("trans_result")).toArray();
    for (const QJsonValue &value : segments) {
        const QJsonObject segment = value.toObject();
        const QJsonValue src = segment.value(QLatin1String("src"));
        const QJsonValue dst = segment.value(QLatin1String("dst"));
        // Segments without string src and dst are skipped; if every one is skipped, the reply
        // stays Unusable.
        if (!src.isString() || !dst.isString())
            continue;
        reply.segments.append({src.toString(), dst.toString()});
    }
    if (!reply.segments.isEmpty())
        reply.kind = TranslationReply::Kind::Translated;
    return reply;
}

} // namespace TranslationRequest
