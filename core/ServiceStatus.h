#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QTimer;

// What the user is told about the recognition connection, the microphone and the translation
// service. Each of them reports its own condition here; report() is the one that matters most at
// the moment, in words of the interface language, for both caption windows to show.
class ServiceStatus : public QObject
{
    Q_OBJECT

public:
    enum class Kind
    {
        Connecting,
        // The connection is open and audio flows: all works.
        Listening,
        // Waiting for the next connection attempt; the report counts down to it.
        Reconnecting,
        // A service refused the account; retried only rarely (recognition) or not at all.
        RecognitionAccountRefused,
        TranslationAccountRefused,
        NoMicrophone,
        // The chosen microphone is not there; another one, or none, is used.
        MicrophoneMissing,
        // The sound server is not running: nothing can be recorded until it is back, when
        // capture resumes by itself.
        SoundServerMissing,
        // Every sample stayed below the silence threshold for a while.
        MicrophoneSilent,
        // Translations fail: errors the client gave up on, or no answer.
        TranslationFailing,
        // The service said "too many requests": translations go out at half the pace for a while.
        TranslationSlowed,
        // More sentences wait for their translation than the pace lets through at once.
        TranslationBehind,
        // The transcript file cannot be written: sentences wait in memory.
        TranscriptNotSaved,
        // The user paused listening: the microphone and the connection are closed.
        Paused,
        // The connection works again and the audio of the outage is being sent.
        CatchingUp,
        // The chosen recognition service does not recognise the pair's spoken language: nothing
        // is sent until another language or service is chosen.
        LanguageNotRecognised,
    };
    Q_ENUM(Kind)

    enum class Severity
    {
        // All works: the caption bar shows nothing.
        Ok,
        // Under way (connecting): shown, not a fault.
        Info,
        Warning,
        Error,
    };
    Q_ENUM(Severity)

    struct Report
    {
        Kind kind = Kind::Connecting;
        Severity severity = Severity::Info;
        // Short: fits a title strip.
        QString text;
        // The tooltip: what happened, with the service's own code and message where it sent one.
        QString detail;
        // The built-in placeholder account is in use and a service refused it: the user needs an
        // account of their own, and a click on the status opens the page to enter it.
        bool accountNeeded = false;
        // The recognition service does not recognise the spoken language: a click on the status
        // opens the language popup.
        bool languageNeeded = false;
    };

    // Why the recognition connection is waiting to reconnect.
    enum class DropReason
    {
        HostNotFound,
        ConnectionRefused,
        CertificateNotTrusted,
        HandshakeTimedOut,
        WentSilent,
        // The service closed the connection; with the error message it sent before, if any.
        ClosedByService,
        // Any other network error, described by the socket's own words.
        NetworkError,
    };
    Q_ENUM(DropReason)

    explicit ServiceStatus(QObject *parent = nullptr);

    Report report() const;

    // The recognition connection.
    void setConnecting();
    void setListening();
    // errNo/errMsg: what the service said before it closed (0: nothing); errorText: the socket's
    // own description of a network error.
    void setReconnecting(DropReason reason, int retryInMs, int errNo = 0, const QString &errMsg = QString(),
                         const QString &errorText = QString());
    void setRecognitionAccountRefused(int errNo, const QString &errMsg, int retryInMs);
    // The recognition service does not recognise this spoken language (the program's code).
    void setLanguageNotRecognised(const QString &language);
    // Whether the audio kept while the connection was down is being sent.
    void setCatchingUp(bool catchingUp);

    // The microphone.
    void setMicrophoneOk();
    void setNoMicrophone();
    // chosen: the device the user picked; usedInstead: the one recorded from (empty: none).
    void setMicrophoneMissing(const QString &chosen, const QString &usedInstead);
    void setMicrophoneSilent(bool silent);
    // The capture loop reports a microphone silent after it brought nothing but silence for this
    // long; the status quotes it.
    static constexpr int kMicrophoneSilenceTimeoutMs = 10000;
    // Until the microphone is reported again (setMicrophoneOk() and the others).
    void setSoundServerMissing();

    // The translation service.
    void setTranslationOk();
    void setTranslationAccountRefused(const QString &code, const QString &errorMsg);
    // detail: what the last failure was.
    void setTranslationFailing(const QString &detail);

    // Whether the transcript is being saved; problem: why not.
    void setTranscriptSaving(bool saving, const QString &problem);

    // The translation queue: sentences waiting, and whether the service slowed it down.
    void setTranslationQueue(int waiting, bool slowedDown);
    // More waiting than this is shown.
    static constexpr int kShownBacklog = 5;

    // Whether the built-in placeholder accounts are in use (they are refused by the real services).
    void setUsesBuiltInAccounts(bool recognition, bool translation);

    // Listening paused by the user: that is all there is to tell until it resumes. Resuming
    // starts over: connecting, the microphone taken to be fine until capture says otherwise.
    void setPaused(bool paused);
    bool isPaused() const { return m_Paused; }

signals:
    void sig_Changed();

private:
    enum class Connection
    {
        Connecting,
        Listening,
        Reconnecting,
        Refused,
        LanguageNotRecognised
    };
    enum class Microphone
    {
        Ok,
        None,
        Missing,
        ServerMissing
    };
    enum class Translation
    {
        Ok,
        Refused,
        Failing
    };

    Report connectionReport() const;
    Report microphoneReport() const;
    Report translationReport() const;
    Report queueReport() const;
    int secondsToRetry() const;
    void changed();

    Connection m_Connection = Connection::Connecting;
    // The spoken language the recognition service does not recognise.
    QString m_UnrecognisedLanguage;
    DropReason m_DropReason = DropReason::NetworkError;
    int m_ErrNo = 0;
    QString m_ErrMsg;
    QString m_ErrorText;
    QElapsedTimer m_SinceRetryArmed;
    int m_RetryInMs = 0;

    Microphone m_Microphone = Microphone::Ok;
    bool m_MicrophoneSilent = false;
    QString m_ChosenMicrophone;
    QString m_UsedMicrophone;

    Translation m_Translation = Translation::Ok;
    QString m_TranslationCode;
    QString m_TranslationDetail;

    bool m_TranscriptSaving = true;
    QString m_TranscriptProblem;
    int m_TranslationsWaiting = 0;
    bool m_TranslationSlowed = false;

    bool m_BuiltInRecognitionAccount = false;
    bool m_BuiltInTranslationAccount = false;

    bool m_CatchingUp = false;
    bool m_Paused = false;
    // The kind of report last written to the log.
    Kind m_LoggedKind = Kind::Connecting;

    // Ticks once a second while a countdown is shown.
    QTimer *m_CountdownTimer = nullptr;
};
