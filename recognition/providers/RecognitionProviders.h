#pragma once

#include "RecognitionProvider.h"
#include "ServiceSettings.h"

#include <memory>

// The provider that the service settings choose, for one connection.
namespace RecognitionProviders {

// spokenLanguage: the program's code of the pair's spoken language. Null when the chosen
// provider does not recognise that language (nothing is to be sent then).
std::unique_ptr<RecognitionProvider> create(const ServiceSettings &settings, const QString &spokenLanguage);

// Whether the chosen provider recognises the language (those that take none recognise any: their
// server's model decides).
bool recognisesLanguage(const ServiceSettings &settings, const QString &spokenLanguage);

// Whether the chosen provider's stream carries the spoken language.
bool carriesLanguage(const ServiceSettings &settings);

} // namespace RecognitionProviders
