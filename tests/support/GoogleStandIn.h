#pragma once

#include "ProviderStandIn.h"

// A local Google Cloud Translation v2: POST /language/translate/v2?key=<key> with the form fields
// q, source, target, format; answers {"data":{"translations":[{translatedText}]}} (HTML entities
// in the translation unless format=text); errors {"error":{code, message, errors:[{reason}]}}:
// 400 (key not valid, bad language), 403 userRateLimitExceeded (rate limit) or dailyLimitExceeded,
// 500 backendError.
class GoogleStandIn : public ProviderStandIn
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
