#pragma once

#include "ServiceSettings.h"
#include "TranslationProvider.h"

// Google Cloud Translation v2 (basic): POST {endpoint}?key=<key> with the form fields q, source,
// target and format=text (the default, html, would return entities); answer
// data.translations[0].translatedText; errors {"error":{"code","message","errors":[{"reason"}]}}:
// 400 bad key or language, 403 with reason userRateLimitExceeded or rateLimitExceeded is the
// rate limit, any other 403 (daily limit, billing, API not enabled) the account; 5xx busy.
class GoogleProvider : public TranslationProvider
{
public:
    explicit GoogleProvider(const ServiceSettings &settings);

    QString id() const override;
    int defaultRequestsPerSecond() const override { return 10; }
    QString languageCode(const QString &code, bool asTarget) const override;
    ProviderRequest build(const QString &text, const QString &from, const QString &to,
                          const QList<QPair<QString, QString>> &context) const override;
    ProviderReply read(const ProviderAnswer &answer, const QString &text) const override;

private:
    QUrl m_Url;
    QString m_Key;
};
