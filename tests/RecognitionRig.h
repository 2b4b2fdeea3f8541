#pragma once

// A recognizer wired to local stand-ins of both services through a config.ini of its own, as a
// user with their own service accounts would configure it.

#include "ConfigManager.h"
#include "PipelineFixture.h"
#include "RecognitionStandIn.h"
#include "SpeechRecognition.h"
#include "TestCertificates.h"
#include "TranslationData.h"
#include "TranslationManager.h"
#include "TranslationStandIn.h"

#include <QScopedPointer>
#include <QTemporaryDir>
#include <QVector>

class RecognitionRig
{
public:
    RecognitionRig() = default;
    ~RecognitionRig()
    {
        // The recognizer stops its capture thread and closes its socket before the store, the
        // model and the stand-ins go.
        recognizer.reset();
    }
    RecognitionRig(const RecognitionRig &) = delete;
    RecognitionRig &operator=(const RecognitionRig &) = delete;

    bool listen(TestCertificates::Server certificate = TestCertificates::Server::Trusted)
    {
        return dir.isValid() && recognition.listen(certificate) && translation.listen();
    }

    // Writes config.ini ([service] pointing at the stand-ins, trusting the test CA; `service`
    // adds or overrides keys) and creates the store, with the pair zh -> en, and the recognizer.
    void create(const QMap<QString, QString> &service = {}, const QMap<QString, QString> &general = {})
    {
        createConfig(service, general);
        recognizer.reset(new SpeechRecognition(config.data(), &model));
        // Failed translations are asked again 50 ms apart instead of a second: tests of the
        // retries themselves set their own pauses.
        recognizer->translationManager()->setDelays(TranslationManager::kRequestTimeoutMs, 50, 1000);
        // TranslationData travels by direct connection only.
        QObject::connect(recognizer.data(), &SpeechRecognition::sig_RecognitionStatusChanged,
                         [this](const TranslationData &data) { changes.append(data); });
    }

    // Only the store, as create() makes it.
    void createConfig(const QMap<QString, QString> &service = {}, const QMap<QString, QString> &general = {})
    {
        QMap<QString, QString> keys{
            {QStringLiteral("recognitionUrl"), recognition.url().toString()},
            {QStringLiteral("translationUrl"), translation.url().toString()},
            {QStringLiteral("caCertificates"), TestCertificates::instance().caFile()}};
        for (auto it = service.cbegin(); it != service.cend(); ++it)
            keys.insert(it.key(), it.value());
        config.reset(new ConfigManager(writeConfigIni(dir.path(), keys, general)));
        config->setTranslationLanguage(QStringLiteral("zh"), QStringLiteral("en"));
    }

    // The newest connection's START frame has arrived.
    bool hasStart(int connection) const
    {
        return recognition.connections().size() > connection &&
               recognition.connections().at(connection).startNs >= 0;
    }

    QTemporaryDir dir;
    RecognitionStandIn recognition;
    TranslationStandIn translation;
    QScopedPointer<ConfigManager> config;
    TranslationDatas model;
    QScopedPointer<SpeechRecognition> recognizer;
    QVector<TranslationData> changes;
};
