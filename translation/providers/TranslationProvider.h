#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

// One request of a translation service as it goes on the wire.
struct ProviderRequest
{
    QNetworkRequest request;
    // "GET" or "POST"; a GET has no body.
    QByteArray verb = "GET";
    QByteArray body;
};

// The service's answer as the network layer delivered it.
struct ProviderAnswer
{
    // 0: no HTTP answer at all.
    int httpStatus = 0;
    QString reasonPhrase;
    QByteArray body;
    // The Retry-After header as sent (empty: none).
    QByteArray retryAfter;
};

// What one answer means for its sentence.
struct ProviderReply
{
    enum class Kind
    {
        // One or more segments, each a source text and its translation.
        Translated,
        // The service asks to try again later (rate limit, busy, a server error).
        Retry,
        // The service refused the request for good under the service's own code (a bad language,
        // a text too long): retrying would get the same answer.
        Refused,
        // The account is refused (key wrong, banned, quota used up): final until the user acts.
        AccountRefused,
        // Not an answer of this service: not JSON, or without the translation where it belongs.
        Unusable,
    };

    Kind kind = Kind::Unusable;
    QList<QPair<QString, QString>> segments;
    // The service's error code (or "HTTP <status>") and its message, for the status.
    QString code;
    QString detail;
    // How long the service asked to wait before the next try (-1: it did not say).
    int retryAfterMs = -1;
    // The answer says "too many requests": the queue slows down for a while.
    bool rateLimited = false;
};

// One translation service's protocol: the request for one sentence under a language pair, and
// what its answers mean. Languages are the program's own codes (LanguageTable); each service
// turns them into its own. The queue (TranslationManager) keeps pacing, retries and
// deduplication for every service.
class TranslationProvider
{
public:
    // What the network layer sends at once to one host.
    static constexpr int kMaxInFlight = 6;

    virtual ~TranslationProvider() = default;

    // The settings value naming the service ("baidu", "libretranslate", ...).
    virtual QString id() const = 0;
    // Requests a second when the user set no pace of their own.
    virtual int defaultRequestsPerSecond() const = 0;
    // Requests the service takes at once.
    virtual int maxInFlight() const { return kMaxInFlight; }
    // How many of the session's last translated sentences go along with a request as context.
    virtual int contextSentences() const { return 0; }
    // The service's code for one of the program's language codes as source (asTarget false) or
    // target; empty when the service does not translate that language.
    virtual QString languageCode(const QString &code, bool asTarget) const = 0;
    bool supports(const QString &from, const QString &to) const;

    // The request for `text` from `from` to `to` (the program's codes, supported ones). `context`
    // holds earlier sentences of the session and their translations, oldest first. The caller
    // sets the TLS configuration.
    virtual ProviderRequest build(const QString &text, const QString &from, const QString &to,
                                  const QList<QPair<QString, QString>> &context) const = 0;
    // What the answer to the request for `text` means.
    virtual ProviderReply read(const ProviderAnswer &answer, const QString &text) const = 0;

protected:
    // Helpers the services share.
    // A Retry-After header in seconds or as an HTTP date; -1 when absent or unreadable.
    static int retryAfterMs(const QByteArray &header);
    static ProviderReply translated(const QString &text, const QString &translation);
    static ProviderReply failure(ProviderReply::Kind kind, const QString &code, const QString &detail);
    // "HTTP <status>" for a reply that carries no code of the service's own.
    static QString httpCode(int status);
    // The ISO 639-1 code of one of the program's language codes ("jp" -> "ja"); empty for one
    // the table does not hold.
    static QString isoCode(const QString &code);
    // A POST of a JSON document (compact, UTF-8) to url.
    static ProviderRequest jsonPost(const QUrl &url, const QByteArray &json);
    // The answer for an HTTP status the services share: 429 slows down and retries (after what
    // Retry-After asks), 5xx (and 408) retries; `detail` is the service's message.
    static ProviderReply retryOrRefuse(const ProviderAnswer &answer, const QString &code,
                                       const QString &detail);
};
