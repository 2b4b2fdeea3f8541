/*
 * Maps the recognizer chosen in the service settings to a provider object for one connection, and
 * answers two questions about that choice without building one. Deepgram alone needs a language
 * code of its own, so it is the only case that can refuse a language. Baidu is also the fallback
 * for any value the switch does not name.
 */
#include "RecognitionProviders.h"

#include "BaiduProvider.h"
#include "DeepgramProvider.h"
#include "VoskProvider.h"

namespace RecognitionProviders {

std::unique_ptr<RecognitionProvider> create(const ServiceSettings &settings, const QString &spokenLanguage)
{
    switch (settings.recognitionProvider) {
    case ServiceSettings::Recognizer::Vosk:
        return std::make_unique<VoskProvider>(settings.voskUrl);
    case ServiceSettings::Recognizer::Deepgram: {
        // Null here tells the caller nothing is to be sent: a language deepgramLanguage() maps to
        // empty has no Deepgram stream.
        const QString language = DeepgramProvider::deepgramLanguage(spokenLanguage);
        if (language.isEmpty())
            return nullptr;
        return std::make_unique<DeepgramProvider>(settings.deepgramUrl, settings.deepgramModel, language,
                                                  settings.deepgramKey);
    }
    case ServiceSettings::Recognizer::Baidu:
        break;
    }
    return std::make_unique<BaiduProvider>(settings);
}

bool recognisesLanguage(const ServiceSettings &settings, const QString &spokenLanguage)
{
    // Must agree with create(): only the Deepgram case returns null for an unrecognised language.
    if (settings.recognitionProvider == ServiceSettings::Recognizer::Deepgram)
        return !DeepgramProvider::deepgramLanguage(spokenLanguage).isEmpty();
    return true;
}

bool carriesLanguage(const ServiceSettings &settings)
{
    return settings.recognitionProvider == ServiceSettings::Recognizer::Deepgram;
}

} // namespace RecognitionProviders
