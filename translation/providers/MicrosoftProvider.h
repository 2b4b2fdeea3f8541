#pragma once

#include "ServiceSettings.h"
#include "TranslationProvider.h"

// Microsoft Translator v3: POST {host}/translate?api-version=3.0&from=…&to=…, the key in
// Ocp-Apim-Subscription-Key and, where set, the resource's region in Ocp-Apim-Subscription-Region;
// body [{"Text"}], answer [{"translations":[{"text","to"}]}], errors {"error":{"code","message"}}
// with 401/403 (account), 429 and 5xx (try later).
class MicrosoftProvider : public TranslationProvider
{
public:
    explicit MicrosoftProvider(const ServiceSettings &settings);

    QString id() const override;
    int defaultRequestsPerSecond() const override { return 10; }
    QString languageCode(const QString &code, bool asTarget) const override;
    ProviderRequest build(const QString &text, const QString &from, const QString &to,
                          const QList<QPair<QString, QString>> &context) const override;
    ProviderReply read(const ProviderAnswer &answer, const QString &text) const override;

private:
    QUrl m_Url;
    QString m_Key;
    QString m_Region;
};
