#pragma once

#include "ServiceSettings.h"
#include "TranslationProvider.h"

// LibreTranslate, usually self-hosted: POST {base}/translate with a JSON body (q, source, target,
// format "text", api_key where one is set); answers {"translatedText"} or {"error"} with 400 (bad
// language, text too long), 403 (key refused or banned), 429 (per-minute limit), 500.
class LibreTranslateProvider : public TranslationProvider
{
public:
    explicit LibreTranslateProvider(const ServiceSettings &settings);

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
