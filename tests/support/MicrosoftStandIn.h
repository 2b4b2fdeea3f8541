#pragma once

#include "ProviderStandIn.h"

// A local Microsoft Translator v3: POST /translate?api-version=3.0&from=..&to=.., the key in
// Ocp-Apim-Subscription-Key (the region in Ocp-Apim-Subscription-Region), body [{"Text"}]; answers
// [{"translations":[{text, to}]}], errors {"error":{code, message}}: 400 (plain "zh" and other
// unknown languages: 400035/400036), 401 (key), 403 (free quota used up), 429, 500.
class MicrosoftStandIn : public ProviderStandIn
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
