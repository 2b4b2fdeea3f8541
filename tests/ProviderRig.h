#pragma once

#include "ConfigManager.h"
#include "DeepLStandIn.h"
#include "GoogleStandIn.h"
#include "LibreTranslateStandIn.h"
#include "MicrosoftStandIn.h"
#include "OpenAiStandIn.h"
#include "PipelineFixture.h"
#include "TestCertificates.h"
#include "TranslationManager.h"

#include <QTemporaryDir>
#include <memory>

// The stand-in of one translation service (LibreTranslate and the OpenAI-compatible service on
// plain http, as on the user's machine; the cloud services over https with the test CA), and the
// [service] keys that point the program at it.
struct ProviderStandInSet
{
    static std::unique_ptr<ProviderStandIn> create(const QString &provider)
    {
        if (provider == QLatin1String("libretranslate"))
            return std::make_unique<LibreTranslateStandIn>();
        if (provider == QLatin1String("deepl"))
            return std::make_unique<DeepLStandIn>();
        if (provider == QLatin1String("openai"))
            return std::make_unique<OpenAiStandIn>();
        if (provider == QLatin1String("microsoft"))
            return std::make_unique<MicrosoftStandIn>();
        return std::make_unique<GoogleStandIn>();
    }

    static bool usesTls(const QString &provider)
    {
        return provider != QLatin1String("libretranslate") && provider != QLatin1String("openai");
    }

    // translationProvider, the URL setting and the key setting for the stand-in.
    static QMap<QString, QString> serviceKeys(const QString &provider, const ProviderStandIn &standIn,
                                              const QString &key)
    {
        const QString base = standIn.baseUrl().toString();
        // The test CA file is written for every provider, even those on plain http, where it is
        // simply not needed.
        QMap<QString, QString> keys{
            {QStringLiteral("translationProvider"), provider},
            {QStringLiteral("caCertificates"), TestCertificates::instance().caFile()}};
        if (provider == QLatin1String("openai")) {
            keys.insert(QStringLiteral("openaiUrl"), base + QStringLiteral("/v1"));
            keys.insert(QStringLiteral("openaiModel"), QStringLiteral("qwen2.5:7b"));
        } else if (provider == QLatin1String("google")) {
            keys.insert(QStringLiteral("googleUrl"), base + QStringLiteral("/language/translate/v2"));
        } else {
            // Other ids get "<id>Url", e.g. "deeplUrl" or "microsoftUrl", holding the bare base
            // URL.
            keys.insert(provider + QStringLiteral("Url"), base);
        }
        // An empty key writes no key setting at all, so the program sees no key rather than an
        // empty one.
        if (!key.isEmpty())
            keys.insert(provider + QStringLiteral("Key"), key);
        return keys;
    }
};

// A translation client on a config.ini of its own, pointed at one service's stand-in.
class ProviderRig
{
public:
    explicit ProviderRig(const QString &provider)
        : id(provider)
        , standIn(ProviderStandInSet::create(provider))
    {}

    bool listen() { return dir.isValid() && standIn->listen(ProviderStandInSet::usesTls(id)); }

    TranslationManager *create(const QString &key, const QMap<QString, QString> &extra = {})
    {
        QMap<QString, QString> keys = ProviderStandInSet::serviceKeys(id, *standIn, key);
        // QMap::insert replaces existing keys, so `extra` overrides any derived key.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            keys.insert(it.key(), it.value());
        // Each call rewrites config.ini in the same folder and replaces the stored config and
        // manager.
        config = std::make_unique<ConfigManager>(writeConfigIni(dir.path(), keys));
        manager = std::make_unique<TranslationManager>(config.get());
        // The lambdas capture the rig without a context object; the rig owns the manager, so they
        // never outlive it. A source translated twice keeps only its latest result.
        QObject::connect(manager.get(), &TranslationManager::sig_TranslationFinished,
                         [this](const QString &src, const QString &dst) { translated.insert(src, dst); });
        QObject::connect(manager.get(), &TranslationManager::sig_TranslationFailed,
                         [this](const QString &src) { failed.append(src); });
        QObject::connect(manager.get(), &TranslationManager::sig_AccountRefused,
                         [this](const QString &code, const QString &detail) {
                             accountRefused.append(code + QStringLiteral(": ") + detail);
                         });
        QObject::connect(manager.get(), &TranslationManager::sig_RequestFailed,
                         [this](const QString &code, const QString &detail) {
                             requestFailed.append(code + QStringLiteral(": ") + detail);
                         });
        return manager.get();
    }

    QString id;
    QTemporaryDir dir;
    std::unique_ptr<ProviderStandIn> standIn;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<TranslationManager> manager;
    // Source text to translated text, from sig_TranslationFinished.
    QMap<QString, QString> translated;
    QStringList failed;
    // Each entry is "code: detail" as the signal gave it.
    QStringList accountRefused;
    QStringList requestFailed;
};
