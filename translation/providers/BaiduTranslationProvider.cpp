#include "BaiduTranslationProvider.h"

#include "TranslationRequest.h"

#include <QDateTime>

namespace {

// Answers of the service that may be different a moment later: too many requests, busy, a system
// error.
bool isTemporaryServiceError(const QString &code)
{
    return code == QLatin1String("54003") || code == QLatin1String("52001") || code == QLatin1String("52002");
}

} // namespace

BaiduTranslationProvider::BaiduTranslationProvider(const ServiceSettings &settings)
    : m_Settings(settings)
{}

QString BaiduTranslationProvider::id() const
{
    return QStringLiteral("baidu");
}

QString BaiduTranslationProvider::languageCode(const QString &code, bool) const
{
    // The program's table is this service's own codes (and "auto" lets it detect the source); any
    // code is passed on as it always was, for the service to judge.
    return code;
}

ProviderRequest BaiduTranslationProvider::build(const QString &text, const QString &from, const QString &to,
                                                const QList<QPair<QString, QString>> &) const
{
    const QString salt = QString::number(QDateTime::currentMSecsSinceEpoch());
    ProviderRequest request;
    request.request = TranslationRequest::build(m_Settings, text, from, to, salt);
    return request;
}

ProviderReply BaiduTranslationProvider::read(const ProviderAnswer &answer, const QString &) const
{
    if (answer.httpStatus >= 400) {
        // The reply's own words name the whole request (the sentence, the signature): the status
        // shows the HTTP status instead.
        const QString detail = QStringLiteral("HTTP %1 %2").arg(answer.httpStatus).arg(answer.reasonPhrase);
        // Only "try later" ones are retried.
        if (answer.httpStatus < 500 && answer.httpStatus != 408 && answer.httpStatus != 429)
            return failure(ProviderReply::Kind::Refused, httpCode(answer.httpStatus), detail);
        return failure(ProviderReply::Kind::Retry, QString(), detail);
    }
    const TranslationReply parsed = TranslationRequest::parse(answer.body);
    switch (parsed.kind) {
    case TranslationReply::Kind::ServiceError: {
        const bool temporary = isTemporaryServiceError(parsed.errorCode);
        ProviderReply reply = failure(temporary ? ProviderReply::Kind::Retry : ProviderReply::Kind::Refused,
                                      parsed.errorCode, parsed.errorMsg);
        reply.rateLimited = parsed.errorCode == QLatin1String("54003");
        return reply;
    }
    case TranslationReply::Kind::Translated: {
        ProviderReply reply;
        reply.kind = ProviderReply::Kind::Translated;
        reply.segments = parsed.segments;
        return reply;
    }
    case TranslationReply::Kind::Unusable:
        break;
    }
    return {};
}
