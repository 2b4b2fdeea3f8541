/*
 * Speaks a protocol set up by the URL query. The request carries the model, language and audio
 * format as query items and the key in a header, so no opening frame is sent. From each Results
 * message the first alternative's transcript is trimmed. Final pieces gather in m_Finals, and
 * interim text is shown after them as a partial. A message with speech_final set, or an
 * UtteranceEnd message, turns the gathered pieces into one Final event and clears them. CjkSpacing
 * removes the spaces between Chinese or Japanese characters in the joined text.
 */
#include "DeepgramProvider.h"

#include "CjkSpacing.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrlQuery>

DeepgramProvider::DeepgramProvider(const QUrl &url, const QString &model, const QString &language,
                                   const QString &key)
    : m_Url(url)
    , m_Model(model)
    , m_Language(language)
    , m_Key(key)
{}

// Maps the program's language codes to the service's own; a code not in the table gives an empty
// string.
QString DeepgramProvider::deepgramLanguage(const QString &programLanguage)
{
    static const QHash<QString, QString> languages{
        {QStringLiteral("zh"), QStringLiteral("zh-CN")}, {QStringLiteral("en"), QStringLiteral("en")},
        {QStringLiteral("jp"), QStringLiteral("ja")},    {QStringLiteral("kor"), QStringLiteral("ko")},
        {QStringLiteral("fra"), QStringLiteral("fr")},   {QStringLiteral("spa"), QStringLiteral("es")},
        {QStringLiteral("de"), QStringLiteral("de")},    {QStringLiteral("ru"), QStringLiteral("ru")},
        {QStringLiteral("pt"), QStringLiteral("pt")},    {QStringLiteral("it"), QStringLiteral("it")},
        {QStringLiteral("hi"), QStringLiteral("hi")}};
    return languages.value(programLanguage);
}

QString DeepgramProvider::name() const
{
    return QStringLiteral("deepgram");
}

QNetworkRequest DeepgramProvider::request() const
{
    QUrl url = m_Url;
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("model"), m_Model);
    query.addQueryItem(QStringLiteral("language"), m_Language);
    // These items describe the raw audio the stream carries: 16-bit linear samples at 16000 Hz on
    // one channel.
    query.addQueryItem(QStringLiteral("encoding"), QStringLiteral("linear16"));
    query.addQueryItem(QStringLiteral("sample_rate"), QStringLiteral("16000"));
    query.addQueryItem(QStringLiteral("channels"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("interim_results"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("punctuate"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("utterance_end_ms"), QString::number(kUtteranceEndMs));
    url.setQuery(query);
    QNetworkRequest request(url);
    // The key travels in a header of the opening handshake rather than in a frame, which is why
    // openingMessage() is empty.
    request.setRawHeader("Authorization", "Token " + m_Key.toUtf8());
    return request;
}

QString DeepgramProvider::openingMessage() const
{
    return QString();
}

QString DeepgramProvider::keepAliveMessage() const
{
    return QStringLiteral("{\"type\":\"KeepAlive\"}");
}

QString DeepgramProvider::endOfStreamMessage() const
{
    return QStringLiteral("{\"type\":\"CloseStream\"}");
}

QString DeepgramProvider::finals() const
{
    return CjkSpacing::join(m_Finals.join(QLatin1Char(' ')));
}

// Clears both the gathered finals and the last partial, so the next sentence starts afresh and its
// first partial is not taken for a repeat; an end with nothing gathered gives Nothing.
RecognitionEvent DeepgramProvider::endSentence()
{
    const QString sentence = finals();
    m_Finals.clear();
    m_LastPartial.clear();
    if (sentence.isEmpty())
        return RecognitionEvent();
    return RecognitionEvent::finalResult(sentence);
}

RecognitionEvent DeepgramProvider::partial(const QString &text)
{
    if (text.isEmpty())
        return RecognitionEvent();
    // An unchanged partial comes back with kind Nothing and repeated set. Example: two interim
    // messages that both read "hello" give one Partial event, then one repeated event.
    if (text == m_LastPartial) {
        RecognitionEvent event;
        event.repeated = true;
        return event;
    }
    m_LastPartial = text;
    return RecognitionEvent::partialResult(text);
}

RecognitionEvent DeepgramProvider::read(const QString &message)
{
    // Oversized messages and JSON that is not an object give Nothing without further parsing.
    if (message.size() > kMaxMessageChars)
        return RecognitionEvent();
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
    if (!document.isObject())
        return RecognitionEvent();
    const QJsonObject object = document.object();
    const QString type = object.value(QLatin1String("type")).toString();
    if (type == QLatin1String("UtteranceEnd"))
        return endSentence();
    if (type != QLatin1String("Results"))
        return RecognitionEvent();

    const QJsonArray alternatives =
        object.value(QLatin1String("channel")).toObject().value(QLatin1String("alternatives")).toArray();
    QString transcript = alternatives.first().toObject().value(QLatin1String("transcript")).toString();
    // Text holding unpaired surrogate halves is treated as empty, so it never reaches the
    // captions.
    if (!transcript.isValidUtf16())
        transcript.clear();
    transcript = transcript.trimmed();
    const bool isFinal = object.value(QLatin1String("is_final")).toBool();
    const bool speechFinal = object.value(QLatin1String("speech_final")).toBool();
    if (!isFinal) {
        // Interim text: the sentence so far is what is final of it and this guess at the rest.
        const QString sofar = finals();
        return partial(
            CjkSpacing::join(sofar.isEmpty() ? transcript : sofar + QLatin1Char(' ') + transcript));
    }
    // Example: finals "hello" then "world" are kept as two pieces, and finals() joins them into
    // "hello world"; with speech_final set, that text becomes the Final event.
    if (!transcript.isEmpty())
        m_Finals.append(transcript);
    if (speechFinal)
        return endSentence();
    return partial(finals());
}
