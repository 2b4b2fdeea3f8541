/*
 * Plays a LibreTranslate server for tests. routes accepts only POST /translate, and keyOf takes
 * the key from the api_key field of the JSON body. translate checks q, source and target before
 * answering translatedText. fault turns each Fault value into the status and body that service
 * would send. Error bodies are a compact JSON object whose single error field holds the message.
 */
#include "LibreTranslateStandIn.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Codes accepted for source and target; a region form such as zh-Hans is not listed, so it gets a
// 400 "zh-Hans is not supported".
const QStringList kLanguages = {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("de"),
                                QStringLiteral("fr"), QStringLiteral("es"), QStringLiteral("ja"),
                                QStringLiteral("ru"), QStringLiteral("ko"), QStringLiteral("ar"),
                                QStringLiteral("pt"), QStringLiteral("hi"), QStringLiteral("it")};

ProviderStandIn::Response error(int status, const QString &message)
{
    ProviderStandIn::Response response;
    response.status = status;
    response.body =
        QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}).toJson(QJsonDocument::Compact);
    return response;
}

} // namespace

bool LibreTranslateStandIn::routes(const Request &request) const
{
    return request.method == "POST" && request.path == QLatin1String("/translate");
}

QString LibreTranslateStandIn::keyOf(const Request &request) const
{
    return QJsonDocument::fromJson(request.body).object().value(QLatin1String("api_key")).toString();
}

ProviderStandIn::Response LibreTranslateStandIn::translate(const Request &request) const
{
    // A body that is not a JSON object parses to an empty object, so every field reads as an empty
    // string and the missing-q error comes before any language check.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString q = body.value(QLatin1String("q")).toString();
    const QString source = body.value(QLatin1String("source")).toString();
    const QString target = body.value(QLatin1String("target")).toString();
    if (q.isEmpty())
        return error(400, QStringLiteral("Invalid request: missing q parameter"));
    // auto is accepted only as a source; a target of auto fails the check below with "auto is not
    // supported".
    if (source != QLatin1String("auto") && !kLanguages.contains(source))
        return error(400, QStringLiteral("%1 is not supported").arg(source));
    if (!kLanguages.contains(target))
        return error(400, QStringLiteral("%1 is not supported").arg(target));
    return json(200, QJsonObject{{QStringLiteral("translatedText"), translationOf(q, target)}});
}

ProviderStandIn::Response LibreTranslateStandIn::fault(Fault fault, const Request &) const
{
    switch (fault) {
    case Fault::KeyRefused:
        return error(403, QStringLiteral("Invalid API key"));
    case Fault::RateLimit: {
        Response response = error(429, QStringLiteral("Too many request limits violations"));
        if (retryAfterSeconds() >= 0)
            response.headers.append({"Retry-After", retryAfterValue()});
        return response;
    }
    case Fault::Quota:
        return error(403, QStringLiteral("Banned"));
    case Fault::ServerError:
        return error(500, QStringLiteral("Cannot translate text: internal error"));
    case Fault::BadLanguage:
        return error(400, QStringLiteral("xx is not supported"));
    case Fault::Empty:
        return json(200, QJsonObject{{QStringLiteral("translatedText"), QString()}});
    case Fault::Garbled:
    case Fault::None:
        break;
    }
    // Garbled and None end here: an HTML page with a text/html content type where a client expects
    // JSON.
    Response response;
    response.contentType = "text/html";
    response.body = "<html><body>502 Bad Gateway</body></html>";
    return response;
}
