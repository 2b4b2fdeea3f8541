/*
 * Maps the translationProvider setting to a newly created service object, which the caller owns
 * through the returned unique_ptr.
 */
#include "TranslationProviders.h"

#include "BaiduTranslationProvider.h"
#include "DeepLProvider.h"
#include "GoogleProvider.h"
#include "LibreTranslateProvider.h"
#include "MicrosoftProvider.h"
#include "OpenAiProvider.h"
#include "ServiceSettings.h"

namespace TranslationProviders {

std::unique_ptr<TranslationProvider> create(const ServiceSettings &settings)
{
    const QString &id = settings.translationProvider;
    if (id == QLatin1String("libretranslate"))
        return std::make_unique<LibreTranslateProvider>(settings);
    if (id == QLatin1String("deepl"))
        return std::make_unique<DeepLProvider>(settings);
    if (id == QLatin1String("openai"))
        return std::make_unique<OpenAiProvider>(settings);
    if (id == QLatin1String("microsoft"))
        return std::make_unique<MicrosoftProvider>(settings);
    if (id == QLatin1String("google"))
        return std::make_unique<GoogleProvider>(settings);
    // Any other value, including an empty one, falls back to this service.
    return std::make_unique<BaiduTranslationProvider>(settings);
}

} // namespace TranslationProviders
