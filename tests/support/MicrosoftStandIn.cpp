/*
 * Plays Microsoft Translator v3 for tests. routes takes POST /translate, and keyOf reads the
 * subscription key header. translate checks the query items and the JSON body, then answers one
 * result per input item. fault builds that service's error, or an oddly shaped answer, for each
 * Fault value. error() nests the service code and message under error, while the HTTP status is
 * passed separately.
 */
#include "MicrosoftStandIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Language codes for from and to; Chinese is listed only with its script suffix, so a plain zh
// fails with 400035 as a source or 400036 as a target.
const QStringList kLanguages = {QStringLiteral("en"), QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"),
                                QStringLiteral("de"), QStringLiteral("fr"),      QStringLiteral("es"),
                                QStringLiteral("ja"), QStringLiteral("ru"),      QStringLiteral("ko"),
                                QStringLiteral("ar"), QStringLiteral("pt"),      QStringLiteral("hi"),
                                QStringLiteral("it")};

ProviderStandIn::Response error(int status, int code, const QString &message)
{
    ProviderStandIn::Response response;
    response.status = status;
    const QJsonObject error{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    response.body =
        QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact);
    return response;
}

} // namespace

bool MicrosoftStandIn::routes(const Request &request) const
{
    return request.method == "POST" && request.path == QLatin1String("/translate");
}

QString MicrosoftStandIn::keyOf(const Request &request) const
{
    return QString::fromUtf8(request.header("ocp-apim-subscription-key"));
}

ProviderStandIn::Response MicrosoftStandIn::translate(const Request &request) const
{
    // The api-version check runs before any other, and only the exact string 3.0 passes.
    if (request.queryItem(QStringLiteral("api-version")) != QLatin1String("3.0"))
        return error(400, 400021, QStringLiteral("The API version parameter is missing or invalid."));
    const QString from = request.queryItem(QStringLiteral("from"));
    const QString to = request.queryItem(QStringLiteral("to"));
    // An empty or absent from skips the check; to has no such exception, so leaving it out yields
    // 400036.
    if (!from.isEmpty() && !kLanguages.contains(from))
        return error(400, 400035, QStringLiteral("The source language is not valid."));
    if (!kLanguages.contains(to))
        return error(400, 400036, QStringLiteral("The target language is not valid."));
    const QJsonArray body = QJsonDocument::fromJson(request.body).array();
    // Only the first item is checked for a string Text; a later item without one is translated as
    // an empty string rather than rejected.
    if (body.isEmpty() || !body.first().toObject().value(QLatin1String("Text")).isString())
        return error(400, 400000, QStringLiteral("One of the request inputs is not valid."));
    QJsonArray results;
    // Each input item becomes its own result holding a one-element translations array, so
    // [{Text:a},{Text:b}] gives two results, each tagged with the to language.
    for (const QJsonValue &item : body) {
        const QString text = item.toObject().value(QLatin1String("Text")).toString();
        results.append(QJsonObject{{QStringLiteral("translations"),
                                    QJsonArray{QJsonObject{{QStringLiteral("text"), translationOf(text, to)},
                                                           {QStringLiteral("to"), to}}}}});
    }
    return json(200, QJsonDocument(results));
}

ProviderStandIn::Response MicrosoftStandIn::fault(Fault fault, const Request &request) const
{
    switch (fault) {
    case Fault::KeyRefused:
        return error(
            401, 401000,
            QStringLiteral("The request is not authorized because credentials are missing or invalid."));
    case Fault::RateLimit: {
        Response response = error(429, 429000,
                                  QStringLiteral("The server rejected the request because the client "
                                                 "has exceeded request limits."));
        if (retryAfterSeconds() >= 0)
            response.headers.append({"Retry-After", retryAfterValue()});
        return response;
    }
    case Fault::Quota:
        return error(
            403, 403001,
            QStringLiteral(
                "The operation isn't allowed because the subscription has exceeded its free quota."));
    case Fault::ServerError:
        return error(500, 500000, QStringLiteral("An unexpected error occurred."));
    case Fault::BadLanguage:
        return error(400, 400036, QStringLiteral("The target language is not valid."));
    case Fault::Empty:
        // The Empty fault keeps the normal shape but with empty text, echoing the to query item;
        // it is the only case here that reads the request.
        return json(200, QJsonDocument(QJsonArray{QJsonObject{
                             {QStringLiteral("translations"),
                              QJsonArray{QJsonObject{
                                  {QStringLiteral("text"), QString()},
                                  {QStringLiteral("to"), request.queryItem(QStringLiteral("to"))}}}}}}));
    case Fault::Garbled:
    case Fault::None:
        break;
    }
    // Garbled and None end here: valid JSON, but an object instead of an array, with translations
    // as a string.
    return json(200, QJsonObject{{QStringLiteral("translations"), QStringLiteral("none")}});
}
