#pragma once

#include <QString>
#include <memory>

class TranslationProvider;
struct ServiceSettings;

// The translation services the program speaks to, by the translationProvider setting.
namespace TranslationProviders {

// The service the settings choose (the first one for a value it does not know).
std::unique_ptr<TranslationProvider> create(const ServiceSettings &settings);

} // namespace TranslationProviders
