#pragma once

#include "ServiceSettings.h"
#include "TranslationProvider.h"

// The translation service the program has always used: a GET signed with the app id and secret
// key (TranslationRequest), answers with "trans_result" or the service's "error_code".
class BaiduTranslationProvider : public TranslationProvider
{
public:
    explicit BaiduTranslationProvider(const ServiceSettings &settings);

    QString id() const override;
    int defaultRequestsPerSecond() const override { return 1; }
    QString languageCode(const QString &code, bool asTarget) const override;
    ProviderRequest build(const QString &text, const QString &from, const QString &to,
                          const QList<QPair<QString, QString>> &context) const override;
    ProviderReply read(const ProviderAnswer &answer, const QString &text) const override;

private:
    ServiceSettings m_Settings;
};
