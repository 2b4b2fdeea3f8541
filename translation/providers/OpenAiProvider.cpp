/*
 * Turns one sentence into a chat-completions POST and reads the service's JSON answer back into a
 * ProviderReply. The constructor fixes the endpoint once from the configured base URL. build asks
 * languageCode for language names to fill the system prompt, replays the last m_Context sentence
 * pairs as user and assistant turns, and adds the key header. read keeps the first line of the
 * message content once any think block is removed, and otherwise hands the HTTP status to the
 * shared failure helpers. maxInFlight drops to a single request when the host is this machine.
 */
#include "OpenAiProvider.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

QJsonObject message(const char *role, const QString &content)
{
    return QJsonObject{{QStringLiteral("role"), QLatin1String(role)}, {QStringLiteral("content"), content}};
}

} // namespace

OpenAiProvider::OpenAiProvider(const ServiceSettings &settings)
    : m_Url(settings.openaiUrl)
    , m_Model(settings.openaiModel)
    , m_Key(settings.openaiKey)
    , m_Context(settings.openaiContext)
{
    QString path = m_Url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    m_Url.setPath(path + QStringLiteral("/chat/completions"));
}

QString OpenAiProvider::id() const
{
    return QStringLiteral("openai");
}

int OpenAiProvider::maxInFlight() const
{
    const QString host = m_Url.host();
    const QHostAddress address(host);
    const bool local = host == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
    return local ? 1 : kMaxInFlight;
}

QString OpenAiProvider::languageCode(const QString &code, bool asTarget) const
{
    static const QHash<QString, QString> words = {
        {QStringLiteral("zh"), QStringLiteral("Simplified Chinese")},
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("de"), QStringLiteral("German")},
        {QStringLiteral("fra"), QStringLiteral("French")},
        {QStringLiteral("spa"), QStringLiteral("Spanish")},
        {QStringLiteral("jp"), QStringLiteral("Japanese")},
        {QStringLiteral("ru"), QStringLiteral("Russian")},
        {QStringLiteral("kor"), QStringLiteral("Korean")},
        {QStringLiteral("ara"), QStringLiteral("Arabic")},
        {QStringLiteral("pt"), QStringLiteral("Portuguese")},
        {QStringLiteral("hi"), QStringLiteral("Hindi")},
        {QStringLiteral("it"), QStringLiteral("Italian")},
    };
    // As a source, "auto" becomes a phrase that reads naturally in the prompt ("from whatever
    // language it is in into English"). As a target it is empty, like any code missing from the
    // table, so supports() rejects the pair.
    if (code == QLatin1String("auto"))
        return asTarget ? QString() : QStringLiteral("whatever language it is in");
    return words.value(code);
}

QString OpenAiProvider::systemPrompt(const QString &fromWords, const QString &toWords)
{
    return QStringLiteral("You translate sentences of a spoken lecture from %1 into %2. Answer with the "
                          "translation of the user's sentence only, on one line, with nothing else: no "
                          "notes, no quotes, no explanation.")
        .arg(fromWords, toWords);
}

ProviderRequest OpenAiProvider::build(const QString &text, const QString &from, const QString &to,
                                      const QList<QPair<QString, QString>> &context) const
{
    // The system message goes first. Context pairs follow, oldest first, and are cut to the last
    // m_Context: with 5 pairs and m_Context 3, i runs over 2..4.
    QJsonArray messages{message("system", systemPrompt(languageCode(from, false), languageCode(to, true)))};
    // The sentences before it, as earlier turns of the conversation.
    for (int i = qMax(0, context.size() - m_Context); i < context.size(); ++i) {
        messages.append(message("user", context.at(i).first));
        messages.append(message("assistant", context.at(i).second));
    }
    // The sentence to translate goes last, so it is the turn the model answers.
    messages.append(message("user", text));
    const QJsonObject body{{QStringLiteral("model"), m_Model},
                           {QStringLiteral("messages"), messages},
                           {QStringLiteral("temperature"), 0.2},
                           {QStringLiteral("stream"), false}};
    ProviderRequest call = jsonPost(m_Url, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // Without a key no Authorization header is sent at all, for local servers that take none.
    if (!m_Key.isEmpty())
        call.request.setRawHeader("Authorization", "Bearer " + m_Key.toUtf8());
    return call;
}

ProviderReply OpenAiProvider::read(const ProviderAnswer &answer, const QString &text) const
{
    // A body that is not a JSON object yields an empty object, so every lookup below gives an
    // undefined value.
    const QJsonObject object = QJsonDocument::fromJson(answer.body).object();
    if (answer.httpStatus == 200) {
        const QJsonValue content = object.value(QLatin1String("choices"))
                                       .toArray()
                                       .at(0)
                                       .toObject()
                                       .value(QLatin1String("message"))
                                       .toObject()
                                       .value(QLatin1String("content"));
        // Missing choices, message or content, or content that is not a string, returns a default
        // ProviderReply, whose kind is Unusable.
        if (!content.isString())
            return {};
        // A reasoning model thinks aloud first; only what follows is the answer.
        static const QRegularExpression thinking(QStringLiteral("<think>.*</think>"),
                                                 QRegularExpression::DotMatchesEverythingOption);
        QString translation = content.toString();
        // The pattern is greedy, so with two think blocks everything from the first <think> to the
        // last </think> goes. Example: "<think>hmm</think>\nHallo Welt" becomes "\nHallo Welt",
        // then "Hallo Welt" once trimmed.
        translation.remove(thinking);
        translation = translation.trimmed();
        // Asked for one line; a model that adds more keeps its first.
        translation = translation.section(QLatin1Char('\n'), 0, 0).trimmed();
        return translated(text, translation);
    }
    const QJsonObject error = object.value(QLatin1String("error")).toObject();
    // The error may be an object holding "message" or a plain string; when "error" is absent, both
    // paths give an empty message.
    const QString message = error.isEmpty() ? object.value(QLatin1String("error")).toString()
                                            : error.value(QLatin1String("message")).toString();
    const QString code = httpCode(answer.httpStatus);
    // The detail is trimmed and capped at 300 characters in both branches.
    if (answer.httpStatus == 401 || answer.httpStatus == 403)
        return failure(ProviderReply::Kind::AccountRefused, code, message.trimmed().left(300));
    // Every other status, including a 200 never reached here, goes to the shared mapping: 429, 408
    // and 5xx retry, and the rest is refused.
    return retryOrRefuse(answer, code, message.trimmed().left(300));
}
