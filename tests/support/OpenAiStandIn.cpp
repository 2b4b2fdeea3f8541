/*
 * Plays an OpenAI-compatible chat completions endpoint. routes takes POST /v1/chat/completions,
 * and keyOf reads a bearer token. translate finds the target language in the first message and
 * translates the last one. fault returns that API's errors or off-shape answers. completion()
 * wraps any text into a single-choice chat.completion that echoes the requested model, and error()
 * builds the nested error object with param always null.
 */
#include "OpenAiStandIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

ProviderStandIn::Response error(int status, const QString &message, const QString &type, const QString &code)
{
    ProviderStandIn::Response response;
    response.status = status;
    const QJsonObject error{
        {QStringLiteral("message"), message},
        {QStringLiteral("type"), type},
        {QStringLiteral("param"), QJsonValue::Null},
        {QStringLiteral("code"), code.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(code)}};
    response.body =
        QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact);
    return response;
}

ProviderStandIn::Response completion(const QString &model, const QString &content)
{
    const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")},
                              {QStringLiteral("content"), content}};
    // One choice at index 0 with finish_reason stop; the id and created fields are fixed, so every
    // answer carries the same values.
    const QJsonObject choice{{QStringLiteral("index"), 0},
                             {QStringLiteral("message"), message},
                             {QStringLiteral("finish_reason"), QStringLiteral("stop")}};
    ProviderStandIn::Response response;
    response.body = QJsonDocument(QJsonObject{{QStringLiteral("id"), QStringLiteral("chatcmpl-1")},
                                              {QStringLiteral("object"), QStringLiteral("chat.completion")},
                                              {QStringLiteral("created"), 1767225600},
                                              {QStringLiteral("model"), model},
                                              {QStringLiteral("choices"), QJsonArray{choice}}})
                        .toJson(QJsonDocument::Compact);
    return response;
}

} // namespace

bool OpenAiStandIn::routes(const Request &request) const
{
    return request.method == "POST" && request.path == QLatin1String("/v1/chat/completions");
}

QString OpenAiStandIn::keyOf(const Request &request) const
{
    const QByteArray value = request.header("authorization");
    // The prefix match is exact and case-sensitive, and 7 is the length of "Bearer "; any other
    // scheme or a missing header gives an empty key.
    return value.startsWith("Bearer ") ? QString::fromUtf8(value.mid(7)) : QString();
}

ProviderStandIn::Response OpenAiStandIn::translate(const Request &request) const
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QJsonArray messages = body.value(QLatin1String("messages")).toArray();
    // A body that is not JSON reads as an empty object, so it fails here with a 400 and a null
    // code.
    if (messages.isEmpty() || !body.value(QLatin1String("model")).isString())
        return error(400, QStringLiteral("'messages' and 'model' are required"),
                     QStringLiteral("invalid_request_error"), QString());
    if (body.value(QLatin1String("stream")).toBool())
        return error(400, QStringLiteral("this stand-in does not stream"),
                     QStringLiteral("invalid_request_error"), QString());
    // The first message is taken as the system prompt and the last as the text; with a single
    // message both are the same content.
    const QString system = messages.first().toObject().value(QLatin1String("content")).toString();
    const QString sentence = messages.last().toObject().value(QLatin1String("content")).toString();
    // The language the system prompt asks for: "... into <language>. ..."
    static const QRegularExpression into(QStringLiteral(" into ([A-Za-z ]+?)\\."));
    const QString target = into.match(system).captured(1);
    QString content = translationOf(sentence, target.isEmpty() ? QStringLiteral("?") : target);
    // With thinking on, the think block comes first, so the content no longer starts with the
    // translation itself.
    if (m_Thinking)
        content = QStringLiteral("<think>\nThe user wants a translation.\n</think>\n\n") + content;
    return completion(body.value(QLatin1String("model")).toString(), content);
}

ProviderStandIn::Response OpenAiStandIn::fault(Fault fault, const Request &request) const
{
    switch (fault) {
    case Fault::KeyRefused:
        return error(401, QStringLiteral("Incorrect API key provided."),
                     QStringLiteral("invalid_request_error"), QStringLiteral("invalid_api_key"));
    case Fault::RateLimit:
    // Rate limit and quota look the same here: both are a 429 with code rate_limit_exceeded, with
    // Retry-After only when retryAfterSeconds() is not negative.
    case Fault::Quota: {
        Response response = error(429, QStringLiteral("Rate limit reached for requests"),
                                  QStringLiteral("requests"), QStringLiteral("rate_limit_exceeded"));
        if (retryAfterSeconds() >= 0)
            response.headers.append({"Retry-After", retryAfterValue()});
        return response;
    }
    case Fault::ServerError:
        return error(500, QStringLiteral("The server had an error while processing your request."),
                     QStringLiteral("server_error"), QString());
    case Fault::BadLanguage:
        // A bad language is answered as a missing model, with a 404.
        return error(404, QStringLiteral("model not found, try pulling it first"),
                     QStringLiteral("api_error"), QString());
    case Fault::Empty:
        // Still a well-formed completion for the requested model, but its content is only a think
        // block with nothing after it.
        return completion(
            QJsonDocument::fromJson(request.body).object().value(QLatin1String("model")).toString(),
            QStringLiteral("<think>nothing to say</think>\n"));
    case Fault::Garbled:
    case Fault::None:
        break;
    }
    // Something that is not a chat completion (a list of models).
    return json(200, QJsonObject{{QStringLiteral("object"), QStringLiteral("list")},
                                 {QStringLiteral("data"), QJsonArray{}}});
}
