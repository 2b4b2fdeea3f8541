#pragma once

#include "TranslationData.h"

#include <QObject>
#include <QString>

class AudioCapture;
class ConfigManager;
class RecognitionConnection;
class ServiceStatus;
class TranscriptRecorder;
class TranscriptStore;
class TranslationManager;

// Speech recognition as the caption windows see it: the microphone's audio goes to the
// recognition service, and every result and translation answer becomes one caption model update
// and one sig_RecognitionStatusChanged.
//
// It wires three parts together: the capture loop (AudioCapture, on a worker thread of its own),
// the connection to the service (RecognitionConnection) and the translation client, and reads
// what the service's messages say from the connection's provider. Everything but the capture loop runs on the
// thread the recognizer lives on (the GUI thread).
class SpeechRecognition : public QObject
{
    Q_OBJECT

public:
    // The process-wide recognizer on the process-wide configuration store and caption model.
    static SpeechRecognition *instance();

    explicit SpeechRecognition(QObject *parent = nullptr);
    // A recognizer on the given store and model, which must outlive it.
    SpeechRecognition(ConfigManager *config, TranslationDatas *model, QObject *parent = nullptr);
    // Stops the capture loop and waits for it, then closes the connection.
    ~SpeechRecognition() override;

    // Starts capture and the connection; a second call does nothing.
    void startRecognition();

    // The end of the program's run, after its event loop: the capture loop is stopped and its
    // thread joined, the transcript session ended and the transcript store closed (its writer
    // joined after the last commit, the file checkpointed). Waits at most timeoutMs for each
    // thread; false when the transcript writer was still busy then (it then still uses Qt SQL,
    // and the process should end without tearing its globals down). Called again, it only
    // returns the first answer. Nothing is recorded afterwards.
    bool shutDown(unsigned long timeoutMs);

    // Listening paused by the user: the capture loop ends (the microphone's recording stream is
    // closed) and so does the connection (closed normally, no new attempt follows); the status
    // says "paused". A sentence still being recognised is kept as it stands, as when any
    // connection ends. Resuming opens both again as at the start: a new capture loop (capture()
    // is another object from then on) and a new connection with its START frame. Before
    // startRecognition() it only takes note: the start then opens nothing until resumed.
    void setPaused(bool paused);
    bool isPaused() const { return m_Paused; }

    // Other limits for the connection watchdog than the program's, for tests that cannot wait
    // that long. Takes effect from the next connection attempt on.
    void setConnectionTimeouts(int handshakeTimeoutMs, int silenceTimeoutMs);
    // Other waits between connection attempts than the program's (see RecognitionConnection).
    void setReconnectDelays(int firstMs, int maxMs, int refusedMs, int worksAfterMs);

    // The capture loop of the current run (a new one after each resume).
    AudioCapture *capture() const { return m_Capture; }
    RecognitionConnection *connection() const { return m_Connection; }
    TranslationManager *translationManager() const { return m_TranslationManager; }
    // The run's sentences go into this store (not owned; it must outlive the recognizer) while
    // transcripts are kept: a session from startRecognition() on, a new one whenever keeping is
    // switched on again. The process-wide recognizer keeps its own in transcripts.sqlite.
    void setTranscriptStore(TranscriptStore *store);
    // The store the run is kept in; null while transcripts are not kept.
    TranscriptStore *transcriptStore() const;
    // What the user is told about the connection, the microphone and the translation service.
    ServiceStatus *status() const { return m_Status; }

    static constexpr int kAudioGateDelayMs = 1000;
    static constexpr int kReconnectDelayMs = 500;
    static constexpr int kReadIntervalMs = 10;
    static constexpr int kMaxChunkBytes = 4096;
    static constexpr int kHandshakeTimeoutMs = 10000;
    static constexpr int kSilenceTimeoutMs = 10000;
    static constexpr int kPingsPerSilenceTimeout = 4;
    // At process exit, how long the capture thread is given to leave.
    static constexpr unsigned long kExitWaitMs = 3000;

signals:
    void sig_RecognitionStatusChanged(TranslationData data);
    void sig_OpenConnectError(QString errorMsg);
    void sig_PausedChanged(bool paused);

private:
    // What a message of the service says: the sentence being recognised, or one that has ended.
    void onResult(bool isFinal, const QString &text);
    void onTranslationFinished(const QString &srcText, const QString &dstText, const QString &from,
                               const QString &to);
    void onTranslationFailed(const QString &srcText, const QString &from, const QString &to);
    void notifyStatusChanged(const TranslationData &data);
    // A capture loop wired to the connection and the status; what an earlier one still reports
    // once it has been replaced is not heard.
    AudioCapture *createCapture();
    // Feeds the status with what the connection, the capture loop and the translation client report.
    void connectStatus();
    // Starts or stops the transcript's session as the setting and the recognizer's state say.
    void followKeepTranscripts();
    // The connection ended while a sentence was being recognised: the next connection's results
    // would overwrite it, so it becomes final as it stands (kept and translated).
    void finishHalfSentence();

    ConfigManager *m_Config = nullptr;
    TranslationDatas *m_Model = nullptr;
    TranslationManager *m_TranslationManager = nullptr;
    RecognitionConnection *m_Connection = nullptr;
    AudioCapture *m_Capture = nullptr;
    ServiceStatus *m_Status = nullptr;
    TranscriptStore *m_TranscriptStore = nullptr;
    TranscriptRecorder *m_Recorder = nullptr;
    // Counts the capture loops created; each reports under its own number.
    quint64 m_CaptureGeneration = 0;
    bool m_IsRunning = false;
    // The pair's spoken language the connection was last told of.
    QString m_SpokenLanguage;
    bool m_Paused = false;
    bool m_IsShutDown = false;
    bool m_ThreadsJoined = true;
};
