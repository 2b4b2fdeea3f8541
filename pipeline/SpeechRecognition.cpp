#include "SpeechRecognition.h"

#include "AudioCapture.h"
#include "ConfigManager.h"
#include "Logging.h"
#include "RecognitionConnection.h"
#include "ServiceErrors.h"
#include "ServiceStatus.h"
#include "TranscriptRecorder.h"
#include "TranscriptStore.h"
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
    // Created on first use and never destroyed. Its threads are ended when the application
    // object goes at the latest (the program does it before): after that the process tears down
    // Qt Multimedia's and Qt SQL's globals, which they would otherwise still be using.
    static SpeechRecognition *const recognizer = [] {
        auto *created = new SpeechRecognition;
        created->setTranscriptStore(new TranscriptStore(TranscriptStore::defaultFilePath(), created));
        qAddPostRoutine([] { instance()->shutDown(kExitWaitMs); });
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
    , m_Status(new ServiceStatus(this))
{
    m_Capture = createCapture();
    connect(m_Connection, &RecognitionConnection::sig_MessageReceived, this,
            [](const QString &message) { qCDebug(lcRecognition) << "parseResult:" << loggable(message); });
    connect(m_Connection, &RecognitionConnection::sig_Result, this, &SpeechRecognition::onResult);
    connect(m_Connection, &RecognitionConnection::sig_ConnectionEnded, this,
            &SpeechRecognition::finishHalfSentence, Qt::QueuedConnection);
    connect(m_TranslationManager, &TranslationManager::sig_TranslationFinished, this,
            &SpeechRecognition::onTranslationFinished, Qt::DirectConnection);
    connect(m_TranslationManager, &TranslationManager::sig_TranslationFailed, this,
            &SpeechRecognition::onTranslationFailed, Qt::DirectConnection);
    connectStatus();
}

void SpeechRecognition::connectStatus()
{
    // The account: the placeholder accounts are refused by the real services, and a new account
    // is tried at once.
    const auto noteAccounts = [this] {
        const ServiceSettings &service = m_Config->serviceSettings();
        m_Status->setUsesBuiltInAccounts(service.usesBuiltInRecognitionAccount(),
                                         service.usesBuiltInTranslationAccount());
    };
    noteAccounts();
    connect(m_Config, &ConfigManager::sig_ServiceSettingsChanged, this, [this, noteAccounts] {
        noteAccounts();
        m_Status->setTranslationOk();
        m_Connection->accountChanged();
    });

    // The spoken language: a stream that carries it starts anew when it changes.
    m_SpokenLanguage = m_Config->translationFrom();
    connect(m_Config, &ConfigManager::sig_ConfigUpdate, this, [this] {
        if (m_Config->translationFrom() == m_SpokenLanguage)
            return;
        m_SpokenLanguage = m_Config->translationFrom();
        m_Connection->languageChanged();
    });

    // The connection.
    connect(m_Connection, &RecognitionConnection::sig_Connecting, m_Status, &ServiceStatus::setConnecting);
    connect(m_Connection, &RecognitionConnection::sig_Working, m_Status, &ServiceStatus::setListening);
    connect(m_Connection, &RecognitionConnection::sig_Reconnecting, m_Status,
            &ServiceStatus::setReconnecting);
    connect(m_Connection, &RecognitionConnection::sig_AccountRefused, m_Status,
            &ServiceStatus::setRecognitionAccountRefused);
    connect(m_Connection, &RecognitionConnection::sig_CatchingUp, m_Status, &ServiceStatus::setCatchingUp);
    connect(m_Connection, &RecognitionConnection::sig_LanguageNotRecognised, m_Status,
            &ServiceStatus::setLanguageNotRecognised);

    // The translation service.
    connect(m_TranslationManager, &TranslationManager::sig_QueueChanged, m_Status,
            &ServiceStatus::setTranslationQueue);
    connect(m_TranslationManager, &TranslationManager::sig_RequestSucceeded, m_Status,
            &ServiceStatus::setTranslationOk);
    connect(m_TranslationManager, &TranslationManager::sig_RequestFailed, m_Status,
            [this](const QString &code, const QString &detail) {
                if (ServiceErrors::isTranslationAccountError(code))
                    m_Status->setTranslationAccountRefused(code, detail);
                else if (!code.isEmpty())
                    m_Status->setTranslationFailing(ServiceErrors::translationError(code, detail));
                else
                    m_Status->setTranslationFailing(detail);
            });
    // A translation service other than the first one names its refusals itself.
    connect(m_TranslationManager, &TranslationManager::sig_AccountRefused, m_Status,
            &ServiceStatus::setTranslationAccountRefused);
}

AudioCapture *SpeechRecognition::createCapture()
{
    auto *capture = new AudioCapture(m_Config, this);
    const quint64 generation = ++m_CaptureGeneration;
    // Chunks come from the capture thread and reach the socket's thread in read order; the
    // connection drops those that come before its gate opens.
    connect(capture, &AudioCapture::sig_AudioRead, m_Connection, &RecognitionConnection::sendAudio,
            Qt::QueuedConnection);

    // The microphone, from the capture thread: reports still on their way from a capture loop
    // that was ended since are old news.
    const auto current = [this, generation] {
        return generation == m_CaptureGeneration && !m_Paused;
    };
    connect(
        capture, &AudioCapture::sig_WaitingForDevice, m_Status,
        [this, current](const QString &chosen) {
            if (!current())
                return;
            if (chosen.isEmpty())
                m_Status->setNoMicrophone();
            else
                m_Status->setMicrophoneMissing(chosen, QString());
        },
        Qt::QueuedConnection);
    connect(
        capture, &AudioCapture::sig_Recording, m_Status,
        [this, current](const QString &device) {
            if (!current())
                return;
            // The store falls back to the first microphone when the one saved is not there.
            const QString saved = m_Config->savedAudioInputDeviceName();
            if (!saved.isEmpty() && saved != device)
                m_Status->setMicrophoneMissing(saved, device);
            else
                m_Status->setMicrophoneOk();
        },
        Qt::QueuedConnection);
    connect(
        capture, &AudioCapture::sig_SoundServerMissing, m_Status,
        [this, current] {
            if (current())
                m_Status->setSoundServerMissing();
        },
        Qt::QueuedConnection);
    connect(
        capture, &AudioCapture::sig_SilenceChanged, m_Status,
        [this, current](bool silent) {
            if (current())
                m_Status->setMicrophoneSilent(silent);
        },
        Qt::QueuedConnection);
    return capture;
}

SpeechRecognition::~SpeechRecognition()
{
    // The capture loop hands its chunks to the connection: it goes first.
    delete m_Capture;
    m_Capture = nullptr;
    delete m_Connection;
    m_Connection = nullptr;
}

bool SpeechRecognition::shutDown(unsigned long timeoutMs)
{
    if (m_IsShutDown)
        return m_ThreadsJoined;
    m_IsShutDown = true;
    qCDebug(lcRecognition) << "shutDown: stopping the capture loop and closing the transcripts";
    m_Capture->stop(timeoutMs);
    // A stream that a provider ends with a frame of its own is ended that way.
    m_Connection->endStreamAtExit();
    // The session ends with the run (its end time gives its length), and what was said last
    // reaches the file before it is closed.
    if (m_Recorder)
        m_Recorder->stop();
    m_ThreadsJoined = !m_TranscriptStore || m_TranscriptStore->close(int(timeoutMs));
    qCDebug(lcRecognition) << "shutDown:"
                           << (m_ThreadsJoined ? "done" : "the transcript writer is still busy");
    return m_ThreadsJoined;
}

void SpeechRecognition::startRecognition()
{
    if (m_IsRunning)
        return;
    m_IsRunning = true;
    if (!m_Paused) {
        // Capture starts before the connection opens; what it reads before the first gate opens
        // is dropped, and from then on nothing is (the connection keeps it across reconnections).
        m_Capture->start();
        m_Connection->start();
    }
    followKeepTranscripts();
}

void SpeechRecognition::setPaused(bool paused)
{
    if (m_Paused == paused)
        return;
    m_Paused = paused;
    qCInfo(lcRecognition) << (paused ? "listening paused" : "listening resumed");
    m_Status->setPaused(paused);
    if (m_IsRunning) {
        if (paused) {
            // The capture loop first: it hands its chunks to the connection. Once stopped it
            // cannot start again; its thread is joined here, which closes the recording stream.
            delete m_Capture;
            m_Capture = nullptr;
            m_Capture = createCapture();
            // Its end is reported as any connection's end: a half sentence is kept.
            m_Connection->stop();
        } else {
            m_Capture->start();
            m_Connection->start();
        }
    }
    emit sig_PausedChanged(paused);
}

void SpeechRecognition::setTranscriptStore(TranscriptStore *store)
{
    if (m_TranscriptStore || !store)
        return;
    m_TranscriptStore = store;
    m_Recorder = new TranscriptRecorder(store, this);
    connect(this, &SpeechRecognition::sig_RecognitionStatusChanged, m_Recorder,
            &TranscriptRecorder::onEntryChanged, Qt::DirectConnection);
    connect(m_Config, &ConfigManager::sig_KeepTranscriptsChanged, this,
            &SpeechRecognition::followKeepTranscripts);
    connect(store, &TranscriptStore::sig_SavingChanged, m_Status, &ServiceStatus::setTranscriptSaving,
            Qt::QueuedConnection);
    followKeepTranscripts();
}

TranscriptStore *SpeechRecognition::transcriptStore() const
{
    return m_Config->keepTranscripts() ? m_TranscriptStore : nullptr;
}

void SpeechRecognition::followKeepTranscripts()
{
    if (!m_Recorder)
        return;
    // The session goes on across a pause.
    if (m_Config->keepTranscripts() && m_IsRunning) {
        const QString chosen = m_Config->savedAudioInputDeviceName();
        m_Recorder->start(chosen.isEmpty() ? m_Config->audioInputDevice().deviceName() : chosen);
    } else {
        m_Recorder->stop();
        m_Status->setTranscriptSaving(true, QString());
    }
}

void SpeechRecognition::setConnectionTimeouts(int handshakeTimeoutMs, int silenceTimeoutMs)
{
    m_Connection->setTimeouts(handshakeTimeoutMs, silenceTimeoutMs);
}

void SpeechRecognition::setReconnectDelays(int firstMs, int maxMs, int refusedMs, int worksAfterMs)
{
    m_Connection->setReconnectDelays(firstMs, maxMs, refusedMs, worksAfterMs);
}

void SpeechRecognition::onResult(bool isFinal, const QString &text)
{
    if (isFinal) {
        const TranslationData data =
            m_Model->finishRecognizedText(text, m_Config->translationFrom(), m_Config->translationTo());
        // A sentence translated before comes back Translated and needs no request.
        if (data.status == Translating)
            m_TranslationManager->translate(text, data.from, data.to);
        notifyStatusChanged(data);
    } else {
        const TranslationData data =
            m_Model->updateRecognizingText(text, m_Config->translationFrom(), m_Config->translationTo());
        notifyStatusChanged(data);
    }
}

void SpeechRecognition::finishHalfSentence()
{
    // Queued after the connection's end: its last results, delivered queued too, came first.
    if (m_Model->count() == 0)
        return;
    const TranslationData last = m_Model->at(m_Model->count() - 1);
    if (last.status != Recognizing || last.srcText.trimmed().isEmpty())
        return;
    qCDebug(lcRecognition) << "connection ended mid-sentence, kept:" << loggable(last.srcText);
    const TranslationData data = m_Model->finishRecognizedText(last.srcText, last.from, last.to);
    if (data.status == Translating)
        m_TranslationManager->translate(data.srcText, data.from, data.to);
    notifyStatusChanged(data);
}

void SpeechRecognition::onTranslationFinished(const QString &srcText, const QString &dstText,
                                              const QString &from, const QString &to)
{
    notifyStatusChanged(m_Model->setTranslationResult(srcText, dstText, from, to));
}

void SpeechRecognition::onTranslationFailed(const QString &srcText, const QString &from, const QString &to)
{
    // The caption shows only a note; the log tells which sentence went without a translation.
    qCDebug(lcRecognition) << "translationFailed:" << loggable(srcText);
    notifyStatusChanged(m_Model->setTranslationFailed(srcText, from, to));
}

void SpeechRecognition::notifyStatusChanged(const TranslationData &data)
{
    emit sig_RecognitionStatusChanged(data);
}
