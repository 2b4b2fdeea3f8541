#pragma once

#include <QNetworkRequest>
#include <QString>

// What one text message of a recognition service means to the connection and the captions.
struct RecognitionEvent
{
    enum class Kind
    {
        // Nothing to act on: another type, a keep-alive, metadata, something unreadable.
        Nothing,
        // The sentence being recognised, as it stands now.
        Partial,
        // The sentence has ended; its whole text.
        Final,
        // The service reports an error.
        ServiceError,
    };
    // What a service error means for the next connection attempt.
    enum class Meaning
    {
        // The connection decides by what follows (a close before any result: refused).
        Unknown,
        // The account (key, credit, parameters) is refused: asked again only rarely.
        AccountRefused,
        // The service is busy or failing: asked again after the usual backoff.
        RetryLater,
        // This stream is over; a new one may start at once.
        StreamOver,
    };

    Kind kind = Kind::Nothing;
    QString text;
    // The provider's own code and words (ServiceError).
    int code = 0;
    QString words;
    Meaning meaning = Meaning::Unknown;
    // A message that repeats what the one before said (an unchanged partial): it changes nothing
    // and is not passed on.
    bool repeated = false;

    static RecognitionEvent partialResult(const QString &text);
    static RecognitionEvent finalResult(const QString &text);
    static RecognitionEvent serviceError(int code, const QString &words, Meaning meaning);
};

// What is particular to one recognition service's protocol: how a stream is opened, fed, kept
// open and ended, and what its messages say. One object serves one connection (it may keep
// state across that connection's messages); the connection (RecognitionConnection) does
// everything else — reconnection and backoff, watchdog, backlog and hand-over — alike for all.
class RecognitionProvider
{
public:
    virtual ~RecognitionProvider() = default;

    // The name stored in [service] recognitionProvider and shown in log lines.
    virtual QString name() const = 0;

    // The opening handshake's request: the URL and any headers it carries.
    virtual QNetworkRequest request() const = 0;
    // The text frame that opens a stream once the connection is open; empty: none.
    virtual QString openingMessage() const = 0;
    // The same with any secret masked, for log lines.
    virtual QString openingMessageForLog() const { return openingMessage(); }
    // Audio goes out this long after the opening message (the service's gate); 0: at once.
    virtual int audioGateDelayMs() const { return 0; }

    // The text frame that keeps a stream open while no audio goes; empty: the service needs none.
    virtual QString keepAliveMessage() const { return QString(); }
    // The text frame that ends a stream cleanly before the closing handshake; empty: the closing
    // handshake alone ends it. After it the service sends its last results and closes.
    virtual QString endOfStreamMessage() const { return QString(); }

    // One whole text message of the service.
    virtual RecognitionEvent read(const QString &message) = 0;
    // The opening handshake was answered with this HTTP status instead of the upgrade: 401, 402
    // and 403 refuse the account, anything else is retried after the usual backoff.
    virtual RecognitionEvent handshakeRefused(int httpStatus, const QString &reason) const;

    // Whether the service ends a stream after a fixed time, so that the connection hands over
    // to a next one before it (ConnectionHandOver).
    virtual bool limitsStreamLength() const { return false; }
    // Whether the stream carries the spoken language (a language change needs a new stream).
    virtual bool carriesLanguage() const { return false; }
};
