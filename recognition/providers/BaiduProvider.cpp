/*
 * Adapts the START-frame service to the provider interface. The request is just the configured
 * URL. The opening frame and its masked log form come from StartFrame, built from the app id and
 * key. Every message goes through ResultParser, whose result kinds become partial or final events
 * and whose error kinds become service errors.
 */
#include "BaiduProvider.h"

#include "ResultParser.h"
#include "ServiceErrors.h"
#include "StartFrame.h"

BaiduProvider::BaiduProvider(const ServiceSettings &settings)
    : m_Url(settings.recognitionUrl)
    , m_AppId(settings.recognitionAppId)
    , m_AppKey(settings.recognitionAppKey)
{}

QString BaiduProvider::name() const
{
    return QStringLiteral("baidu");
}

QNetworkRequest BaiduProvider::request() const
{
    return QNetworkRequest(m_Url);
}

QString BaiduProvider::openingMessage() const
{
    return StartFrame::text(m_AppId, m_AppKey);
}

QString BaiduProvider::openingMessageForLog() const
{
    return StartFrame::forLog(m_AppId, m_AppKey);
}

int BaiduProvider::audioGateDelayMs() const
{
    return kAudioGateDelayMs;
}

RecognitionEvent BaiduProvider::read(const QString &message)
{
    const RecognitionMessage parsed = ResultParser::parse(message);
    switch (parsed.kind) {
    case RecognitionMessage::Kind::Result:
        return parsed.isFinal ? RecognitionEvent::finalResult(parsed.text)
                              : RecognitionEvent::partialResult(parsed.text);
    // Only codes that ServiceErrors counts as account errors become AccountRefused.
    case RecognitionMessage::Kind::ServiceError:
        // Other errors are judged by what follows them: a close before any result refuses too.
        return RecognitionEvent::serviceError(parsed.errNo, parsed.errMsg,
                                              ServiceErrors::isRecognitionAccountError(parsed.errNo)
                                                  ? RecognitionEvent::Meaning::AccountRefused
                                                  : RecognitionEvent::Meaning::Unknown);
    // Unreadable or irrelevant messages fall through to a default event of kind Nothing.
    case RecognitionMessage::Kind::Nothing:
        break;
    }
    return RecognitionEvent();
}

// Returns a Nothing event with Meaning Unknown instead of the base class's status mapping, so no
// HTTP status, 401 included, marks the account refused here.
RecognitionEvent BaiduProvider::handshakeRefused(int httpStatus, const QString &reason) const
{
    Q_UNUSED(httpStatus)
    Q_UNUSED(reason)
    return RecognitionEvent();
}
