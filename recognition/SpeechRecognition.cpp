#include "SpeechRecognition.h"

#include "AudioCapture.h"
#include "ConfigManager.h"
#include "Logging.h"
#include "RecognitionConnection.h"
#include "ResultParser.h"
#include "TranslationManager.h"

#include <QCoreApplication>

static_assert(SpeechRecognition::kAudioGateDelayMs == RecognitionConnection::kAudioGateDelayMs);
static_assert(SpeechRecognition::kReconnectDelayMs == RecognitionConnection::kReconnectDelayMs);
static_assert(SpeechRecognition::kHandshakeTimeoutMs == RecognitionConnection::kHandshakeTimeoutMs);
static_assert(SpeechRecognition::kSilenceTimeoutMs == RecognitionConnection::kSilenceTimeoutMs);
static_assert(SpeechRecognition::kPingsPerSilenceTimeout == RecognitionConnection::kPingsPerSilenceTimeout);
static_assert(SpeechRecognition::kReadIntervalMs == AudioCapture::kReadIntervalMs);
static_assert(SpeechRecognition::kMaxChunkBytes == AudioCapture::kMaxChunkBytes);

namespace {

// Log lines show long messages cut to this length.
constexpr int kMaxLoggedChars = 2048;

QString loggable(const QString &message)
{
    if (message.size() <= kMaxLoggedChars)
        return message;
    return message.left(kMaxLoggedChars) + QStringLiteral("... (%1 characters)").arg(message.size());
}

} // namespace

SpeechRecognition *SpeechRecognition::instance()
{
    // Created on first use and never destroyed. Its capture thread is stopped when the
    // application object goes: after that the process tears down Qt Multimedia's globals, which
    // the thread would otherwise still be using.
    static SpeechRecognition *const recognizer = [] {
        auto *created = new SpeechRecognition;
        qAddPostRoutine([] { instance()->m_Capture->stop(kExitWaitMs); });
        return created;
    }();
    return recognizer;
}

SpeechRecognition::SpeechRecognition(QObject *parent)
    : SpeechRecognition(ConfigManager::instance(), TranslationDatas::instance(), parent)
{}

SpeechRecognition::SpeechRecognition(ConfigManager *config, TranslationDatas *model, QObject *parent)
    : QObject(parent)
    , m_Config(config)
    , m_Model(model)
    , m_TranslationManager(new TranslationManager(config, this))
    , m_Connection(new RecognitionConnection(config, this))
    , m_Capture(new AudioCapture(config, this))
{
    connect(m_Connection, &RecognitionConnection::sig_MessageReceived, this, &SpeechRecognition::parseResult);
    // Chunks come from the capture thread and reach the socket's thread in read order; the
    // connection drops those that come before its gate opens.
    connect(m_Capture, &AudioCapture::sig_AudioRead, m_Connection, &RecognitionConnection::sendAudio,
            Qt::QueuedConnection);
    connect(m_TranslationManager, &TranslationManager::sig_TranslationFinished, this,
            &SpeechRecognition::onTranslationFinished, Qt::DirectConnection);
    connect(m_TranslationManager, &TranslationManager::sig_TranslationFailed, this,
            &SpeechRecognition::onTranslationFailed, Qt::DirectConnection);
}

SpeechRecognition::~SpeechRecognition()
{
    // The capture loop hands its chunks to the connection: it goes first.
    delete m_Capture;
    m_Capture = nullptr;
    delete m_Connection;
    m_Connection = nullptr;
}

void SpeechRecognition::startRecognition()
{
    if (m_Connection->isStarted())
        return;
    // Capture starts before the connection opens; what it reads before the gate opens is dropped.
    m_Capture->start();
    m_Connection->start();
}

void SpeechRecognition::setConnectionTimeouts(int handshakeTimeoutMs, int silenceTimeoutMs)
{
    m_Connection->setTimeouts(handshakeTimeoutMs, silenceTimeoutMs);
}

void SpeechRecognition::parseResult(const QString &message)
{
    qCDebug(lcRecognition) << "parseResult:" << loggable(message);
    const RecognitionMessage parsed = ResultParser::parse(message);
    if (parsed.kind != RecognitionMessage::Kind::Result)
        return;
    if (parsed.isFinal) {
        const TranslationData data = m_Model->finishRecognizedText(parsed.text, m_Config->translationFrom(),
                                                                   m_Config->translationTo());
        // A sentence translated before comes back Translated and needs no request.
        if (data.status == Translating)
            m_TranslationManager->translate(parsed.text);
        notifyStatusChanged(data);
    } else {
        const TranslationData data = m_Model->updateRecognizingText(parsed.text, m_Config->translationFrom(),
                                                                    m_Config->translationTo());
        notifyStatusChanged(data);
    }
}

void SpeechRecognition::onTranslationFinished(const QString &srcText, const QString &dstText,
                                              const QString &from, const QString &to)
{
    notifyStatusChanged(m_Model->setTranslationResult(srcText, dstText, from, to));
}

void SpeechRecognition::onTranslationFailed(const QString &srcText)
{
    // The caption shows only a note; the log tells which sentence went without a translation.
    qCDebug(lcRecognition) << "translationFailed:" << loggable(srcText);
    notifyStatusChanged(m_Model->setTranslationFailed(srcText));
}

void SpeechRecognition::notifyStatusChanged(const TranslationData &data)
{
    emit sig_RecognitionStatusChanged(data);
}
