#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QVector>
#include <deque>
#include <memory>

class ConfigManager;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class TranslationProvider;
struct ProviderReply;
struct TranslationReply;

// Translates recognised sentences with the chosen translation service (TranslationProvider: the
// service's requests and what its answers mean), through a queue:
// first in, first out, at most the configured number of requests a second (without one, the
// service's own pace), evenly spaced (with a
// tenth to spare for the network's unevenness), and
// never more in flight than the network layer sends at once, so that no request waits inside it
// and every request's timeout counts from the moment it goes out. A sentence already waiting or
// in flight under the same language pair is asked once; its answer serves every caption waiting
// for it. Answers that say "try again" (rate limit, busy, a server error, no answer) are asked
// again after a growing pause, never sooner than the service asked (Retry-After); a refused
// account fails at once.
class TranslationManager : public QObject
{
    Q_OBJECT

public:
    // Uses the process-wide configuration store (languages, endpoint, credentials, CAs, pace).
    explicit TranslationManager(QObject *parent = nullptr);
    // Uses the given store instead; it must outlive the manager.
    explicit TranslationManager(ConfigManager *config, QObject *parent = nullptr);
    ~TranslationManager() override;

    // Queues the sentence under the store's current language pair.
    void translate(const QString &text);
    // Queues the sentence under the given pair, which its caption entry holds.
    void translate(const QString &text, const QString &from, const QString &to);

    // Whether the sentence under this pair waits, is in flight or waits to be retried.
    bool isQueued(const QString &text, const QString &from, const QString &to) const;
    // Forgets every sentence waiting, waiting to be retried or in flight; their captions hear
    // nothing more.
    void cancelAll();

    // Sentences waiting to be sent (retries included), not those in flight.
    int waitingCount() const;
    int inFlightCount() const { return m_InFlight; }
    // The service in use (translationProvider), made anew when the service settings change.
    const TranslationProvider &provider() const { return *m_Provider; }
    // The pace in use: the configured one, or half of it for a while after the service said
    // "too many requests".
    double requestsPerSecond() const;
    bool isSlowedDown() const;

    // Other waits than the program's, for tests that cannot wait that long: the request timeout,
    // the first retry pause (doubled for each further retry, kRetries in all) and how long the
    // pace stays halved after a rate-limit answer.
    void setDelays(int requestTimeoutMs, int firstRetryMs, int slowdownMs);

    // A request without a complete reply this long after it went out is given up (and retried).
    static constexpr int kRequestTimeoutMs = 10000;
    // What the network layer sends at once to one host; more would wait inside it.
    static constexpr int kMaxInFlight = 6;
    // A request that may succeed later is asked again after 1, 2, 4, 8 and 16 s, then failed.
    static constexpr int kFirstRetryDelayMs = 1000;
    static constexpr int kRetries = 5;
    // After a rate-limit answer the pace is halved until this long has passed without one.
    static constexpr int kSlowdownMs = 60000;
    // Qt keeps what every HTTPS connection that the service closed held (about 14 KiB of TLS
    // state) in the network manager's connection cache until the cache has gone unused for
    // minutes, which never happens while a lecture goes on: against a service that closes its
    // connections, memory grew by some 25 MiB an hour. The cache is emptied after this many
    // requests, once none is under way (an open connection is then simply opened again).
    static constexpr int kRequestsPerCacheClear = 20;

signals:
    void sig_TranslationFinished(QString srcText, QString dstText, QString from, QString to);
    // The sentence under this pair will not be translated: its retries are over or the answer is
    // final.
    void sig_TranslationFailed(QString srcText, QString from, QString to);
    // How requests end, for the status: a usable translation, or a final failure with the
    // service's error code and message (code empty: no answer, a network error or an unusable
    // reply). A retry is neither.
    void sig_RequestSucceeded();
    void sig_RequestFailed(const QString &errorCode, const QString &detail);
    // A service other than the first one refused the account (key refused, quota used up): final
    // until the user changes the account. Its sentence fails as well.
    void sig_AccountRefused(const QString &errorCode, const QString &detail);
    // The number of sentences waiting, or the slowdown, changed.
    void sig_QueueChanged(int waiting, bool slowedDown);

private:
    struct Job;
    enum class Outcome
    {
        Translated,
        Retry,
        Fail,
        AccountRefused,
    };

    void pump();
    void send(Job *job);
    void onReplyFinished(QNetworkReply *reply);
    // What the reply means for its job; fills code and detail for a failure or a retry.
    Outcome judgeReply(QNetworkReply *reply, Job *job, QString *code, QString *detail, int *retryAfterMs);
    void finish(Job *job);
    void retryLater(Job *job, const QString &code, const QString &detail, int retryAfterMs = -1);
    void fail(Job *job, const QString &code, const QString &detail);
    qint64 intervalNs() const;
    int maxInFlight() const;
    // The sentences and translations of the last answers under a pair, for a service that takes
    // them as context.
    void remember(const QString &from, const QString &to, const QString &text, const QString &translation);
    void notifyQueue();
    void clearCacheWhenIdle();
    void parseReply(const QString &srcText, const QByteArray &body, const QString &from, const QString &to);
    // Emits every usable segment of the reply; whether one translated srcText.
    bool emitSegments(const TranslationReply &reply, const QString &srcText, const QString &from,
                      const QString &to);

    ConfigManager *m_Config = nullptr;
    std::unique_ptr<TranslationProvider> m_Provider;
    // Pair ("from\x1fto") -> its last sentences and their translations, oldest first.
    QHash<QString, QList<QPair<QString, QString>>> m_Context;
    QNetworkAccessManager *m_NetworkManager = nullptr;
    QSslConfiguration m_SslConfiguration;

    // Every sentence waiting, in flight or waiting to be retried, by text and pair.
    QHash<QString, std::shared_ptr<Job>> m_Jobs;
    // First in, first out: new sentences, and retries whose pause is over.
    std::deque<Job *> m_Waiting;
    int m_Retrying = 0;
    // Grows with every cancelAll(): retries armed before it come to nothing.
    quint64 m_Generation = 0;
    int m_InFlight = 0;
    int m_RequestsSinceCacheClear = 0;

    QElapsedTimer m_Clock;
    // When the next request may go out, on m_Clock, in nanoseconds.
    qint64 m_NextSendNs = 0;
    // Until then (m_Clock, ns), the pace is halved.
    qint64 m_SlowUntilNs = -1;
    QTimer *m_PaceTimer = nullptr;

    int m_RequestTimeoutMs = kRequestTimeoutMs;
    int m_FirstRetryDelayMs = kFirstRetryDelayMs;
    int m_SlowdownMs = kSlowdownMs;
    int m_LastNotifiedWaiting = -1;
    bool m_LastNotifiedSlow = false;
};
