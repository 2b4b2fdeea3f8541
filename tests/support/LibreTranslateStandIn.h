#pragma once

#include "ProviderStandIn.h"

// A local LibreTranslate: POST /translate with a JSON body {q, source, target, format, api_key};
// answers {"translatedText"}, errors {"error"} with 400 (bad language), 403 (key refused or
// banned), 429 (per-minute limit) and 500.
class LibreTranslateStandIn : public ProviderStandIn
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
