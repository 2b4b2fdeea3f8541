#pragma once

#include "ProviderStandIn.h"

// A local DeepL API v2: POST /v2/translate, "Authorization: DeepL-Auth-Key <key>", a JSON body
// {text: [..], source_lang, target_lang}; answers {"translations":[{detected_source_language, text}]},
// errors {"message"} with 400, 403 (key), 429 (too many requests), 456 (quota used up), 500.
class DeepLStandIn : public ProviderStandIn
{
    Q_OBJECT

public:
    using ProviderStandIn::ProviderStandIn;

protected:
    bool routes(const Request &request) const override;
    QString keyOf(const Request &request) const override;
    Response translate(const Request &request) const override;
    Response fault(Fault fault, const Request &request) const override;
};
