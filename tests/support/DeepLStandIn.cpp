/*
 * Answers DeepL-style translate calls for the ProviderStandIn base: routes claims the requests,
 * keyOf reads the key from the Authorization header, translate checks the JSON body and returns
 * one translation per text through translationOf, and fault turns a Fault into a canned reply.
 * Error replies are compact JSON holding only a message.
 */
#include "DeepLStandIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Accepted source_lang codes; any other non-empty source is refused with 400, while an empty one
// counts as not given.
const QStringList kSources = {QStringLiteral("AR"), QStringLiteral("DE"), QStringLiteral("EN"),
                              QStringLiteral("ES"), QStringLiteral("FR"), QStringLiteral("IT"),
                              QStringLiteral("JA"), QStringLiteral("KO"), QStringLiteral("PT"),
                              QStringLiteral("RU"), QStringLiteral("ZH")};
// Targets: plain "EN" and "PT" are deprecated, English and Portuguese name their variant.
const QStringList kTargets = {QStringLiteral("AR"),    QStringLiteral("DE"),      QStringLiteral("EN-GB"),
                              QStringLiteral("EN-US"), QStringLiteral("ES"),      QStringLiteral("FR"),
                              QStringLiteral("IT"),    QStringLiteral("JA"),      QStringLiteral("KO"),
                              QStringLiteral("PT-BR"), QStringLiteral("PT-PT"),   QStringLiteral("RU"),
                              QStringLiteral("ZH"),    QStringLiteral("ZH-HANS"), QStringLiteral("ZH-HANT")};

ProviderStandIn::Response error(int status, const QString &message)
{
    ProviderStandIn::Response response;
    response.status = status;
    response.body =
        QJsonDocument(QJsonObject{{QStringLiteral("message"), message}}).toJson(QJsonDocument::Compact);
    return response;
}

} // namespace

bool DeepLStandIn::routes(const Request &request) const
{
    return request.method == "POST" && request.path == QLatin1String("/v2/translate");
}

QString DeepLStandIn::keyOf(const Request &request) const
{
    const QByteArray value = request.header("authorization");
    // The prefix is 15 bytes, so "DeepL-Auth-Key abc" yields "abc"; another scheme or a missing
    // header yields an empty key.
    return value.startsWith("DeepL-Auth-Key ") ? QString::fromUtf8(value.mid(15)) : QString();
}

ProviderStandIn::Response DeepLStandIn::translate(const Request &request) const
{
    // A body that is not a JSON object parses to an empty object and so fails the text check
    // below.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QJsonArray texts = body.value(QLatin1String("text")).toArray();
    const QString source = body.value(QLatin1String("source_lang")).toString();
    const QString target = body.value(QLatin1String("target_lang")).toString();
    // Checks run text, then target, then source, so a request with two bad languages is refused
    // for its target.
    if (texts.isEmpty())
        return error(400, QStringLiteral("Parameter 'text' not specified."));
    // Matching is exact and case-sensitive: "EN" and "en-gb" are both refused.
    if (!kTargets.contains(target))
        return error(400, QStringLiteral("Value for 'target_lang' not supported."));
    if (!source.isEmpty() && !kSources.contains(source))
        return error(400, QStringLiteral("Value for 'source_lang' not supported."));
    QJsonArray translations;
    // Entries that are not strings become empty strings; translations keep the order of the texts.
    for (const QJsonValue &text : texts) {
        // With no source given, the detected language reported is always ZH.
        translations.append(QJsonObject{
            {QStringLiteral("detected_source_language"), source.isEmpty() ? QStringLiteral("ZH") : source},
            {QStringLiteral("text"), translationOf(text.toString(), target)}});
    }
    return json(200, QJsonObject{{QStringLiteral("translations"), translations}});
}

ProviderStandIn::Response DeepLStandIn::fault(Fault fault, const Request &) const
{
    switch (fault) {
    case Fault::KeyRefused:
        return error(403, QStringLiteral("Authorization failure, check auth_key"));
    case Fault::RateLimit: {
        Response response = error(429, QStringLiteral("Too many requests"));
        // A negative retryAfterSeconds() leaves the Retry-After header out.
        if (retryAfterSeconds() >= 0)
            response.headers.append({"Retry-After", retryAfterValue()});
        return response;
    }
    case Fault::Quota:
        return error(456, QStringLiteral("Quota Exceeded"));
    case Fault::ServerError:
        return error(500, QStringLiteral("Internal server error"));
    case Fault::BadLanguage:
        return error(400, QStringLiteral("Value for 'target_lang' not supported."));
    case Fault::Empty:
        // A success with a single, empty translation.
        return json(200, QJsonObject{{QStringLiteral("translations"),
                                      QJsonArray{QJsonObject{
                                          {QStringLiteral("detected_source_language"), QStringLiteral("ZH")},
                                          {QStringLiteral("text"), QString()}}}}});
    case Fault::Garbled:
    case Fault::None:
        break;
    }
    // Garbled, and None if it reaches here, get the default status with a body cut off after its
    // first key, which is not valid JSON.
    Response response;
    response.body = "{\"translations\":";
    return response;
}
