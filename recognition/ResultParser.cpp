// Result messages of the recognition service and answers of the translation client: each
// accepted one is one caption model update and one sig_RecognitionStatusChanged.

#include "SpeechRecognition.h"

#include "ConfigManager.h"
#include "Logging.h"
#include "TranslationManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// A result is one spoken sentence; a message this long is not one, and is dropped unparsed.
constexpr int kMaxResultMessageChars = 64 * 1024;
// Log lines show long messages cut to this length.
constexpr int kMaxLoggedChars = 2048;

QString loggable(const QString &message)
{
    if (message.size() <= kMaxLoggedChars)
        return message;
    return message.left(kMaxLoggedChars) + QStringLiteral("... (%1 characters)").arg(message.size());
}

// "err_no" is 0 for a result. A missing member counts as 0; a member that is not the number 0
// (another number, or a value of another JSON type) marks a message that is not a result.
bool isResult(const QJsonValue &errNo)
{
    if (errNo.isUndefined())
        return true;
    return errNo.isDouble() && errNo.toDouble() == 0;
}

} // namespace

void SpeechRecognition::parseResult(const QString &message)
{
    qCDebug(lcRecognition) << "parseResult:" << loggable(message);
    if (message.size() > kMaxResultMessageChars)
        return;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
    if (!document.isObject())
        return;
    const QJsonObject object = document.object();
    if (!isResult(object.value(QLatin1String("err_no"))))
        return;
    const QJsonValue typeValue = object.value(QLatin1String("type"));
    const QJsonValue resultValue = object.value(QLatin1String("result"));
    if (!typeValue.isString() || !resultValue.isString())
        return;
    const QString type = typeValue.toString();
    const QString result = resultValue.toString();
    // JSON escapes can spell halves of surrogate pairs; such text is not a sentence.
    if (result.isEmpty() || !result.isValidUtf16())
        return;

    if (type == QLatin1String("FIN_TEXT")) {
        const TranslationData data =
            m_Model->finishRecognizedText(result, m_Config->translationFrom(), m_Config->translationTo());
        // A sentence translated before comes back Translated and needs no request.
        if (data.status == Translating)
            m_TranslationManager->translate(result);
        notifyStatusChanged(data);
    } else if (type == QLatin1String("MID_TEXT")) {
        const TranslationData data =
            m_Model->updateRecognizingText(result, m_Config->translationFrom(), m_Config->translationTo());
        notifyStatusChanged(data);
    }
}

void SpeechRecognition::onTranslationFinished(const QString &srcText, const QString &dstText,
                                              const QString &from, const QString &to)
{
    notifyStatusChanged(m_Model->setTranslationResult(srcText, dstText, from, to));
}

void SpeechRecognition::onTranslationFailed(const QString &srcText)
{
    // The caption shows only a note; the log tells which sentence went without a translation.
    qCDebug(lcRecognition) << "translationFailed:" << loggable(srcText);
    notifyStatusChanged(m_Model->setTranslationFailed(srcText));
}

void SpeechRecognition::notifyStatusChanged(const TranslationData &data)
{
    emit sig_RecognitionStatusChanged(data);
}
