/*
 * Turns a Vosk server's JSON answers into recognition events: a "text" member ends a sentence and
 * a "partial" member carries the sentence so far. The last partial is kept so that an unchanged
 * repeat reports only as repeated. A final clears it, so the next partial is passed on even when
 * its text matches.
 */
#include "VoskProvider.h"

#include "CjkSpacing.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

VoskProvider::VoskProvider(const QUrl &url)
    : m_Url(url)
{}

QString VoskProvider::name() const
{
    return QStringLiteral("vosk");
}

QNetworkRequest VoskProvider::request() const
{
    return QNetworkRequest(m_Url);
}

QString VoskProvider::openingMessage() const
{
    return QStringLiteral("{\"config\" : {\"sample_rate\" : 16000}}");
}

QString VoskProvider::endOfStreamMessage() const
{
    return QStringLiteral("{\"eof\" : 1}");
}

RecognitionEvent VoskProvider::read(const QString &message)
{
    // Checked before parsing, so an oversized frame is never handed to the JSON parser.
    if (message.size() > kMaxMessageChars)
        return RecognitionEvent();
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
    if (!document.isObject())
        return RecognitionEvent();
    const QJsonObject object = document.object();

    // A "text" member wins over "partial" when a message holds both.
    const QJsonValue text = object.value(QLatin1String("text"));
    if (text.isString()) {
        // Cleared even when the final text is empty, so a partial equal to the one before a
        // silence is shown again.
        m_HasPartial = false;
        m_LastPartial.clear();
        const QString sentence = CjkSpacing::join(text.toString());
        // An empty text is no sentence (the server's answer to silence, and to the end of a
        // stream that had none).
        if (sentence.isEmpty() || !sentence.isValidUtf16())
            return RecognitionEvent();
        return RecognitionEvent::finalResult(sentence);
    }
    const QJsonValue partial = object.value(QLatin1String("partial"));
    if (partial.isString()) {
        // Most messages are the partial of the message before: they change nothing.
        if (m_HasPartial && partial.toString() == m_LastPartial) {
            RecognitionEvent event;
            event.repeated = true;
            return event;
        }
        m_HasPartial = true;
        m_LastPartial = partial.toString();
        const QString sentence = CjkSpacing::join(m_LastPartial);
        if (sentence.isEmpty() || !sentence.isValidUtf16())
            return RecognitionEvent();
        return RecognitionEvent::partialResult(sentence);
    }
    return RecognitionEvent();
}
