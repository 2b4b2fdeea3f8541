#include "TranslationManager.h"

#include "ConfigManager.h"
#include "Logging.h"
#include "ServiceErrors.h"
#include "TranslationProvider.h"
#include "TranslationProviders.h"
#include "TranslationRequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

// The request carries the key of the sentence it was sent for.
const QNetworkRequest::Attribute kJobAttribute = QNetworkRequest::User;

// Log lines carry bodies as received; a runaway body is cut so that the log stays usable.
QByteArray loggable(const QByteArray &body)
{
    constexpr int kLimit = 4096;
    if (body.size() <= kLimit)
        return body;
    return body.left(kLimit) + "... (" + QByteArray::number(body.size()) + " bytes)";
}

QString jobKey(const QString &text, const QString &from, const QString &to)
{
    return from + QLatin1Char('\x1f') + to + QLatin1Char('\x1f') + text;
}

QString pairKey(const QString &from, const QString &to)
{
    return from + QLatin1Char('\x1f') + to;
}

} // namespace

struct TranslationManager::Job
{
    QString key;
    QString text;
    QString from;
    QString to;
    // Requests sent for it so far.
    int attempts = 0;
};

TranslationManager::TranslationManager(QObject *parent)
    : TranslationManager(ConfigManager::instance(), parent)
{}

TranslationManager::TranslationManager(ConfigManager *config, QObject *parent)
    : QObject(parent)
    , m_Config(config)
    , m_Provider(TranslationProviders::create(config->serviceSettings()))
    , m_NetworkManager(new QNetworkAccessManager(this))
    , m_SslConfiguration(config->serviceSettings().sslConfiguration())
    , m_PaceTimer(new QTimer(this))
{
    m_Clock.start();
    m_PaceTimer->setSingleShot(true);
    m_PaceTimer->setTimerType(Qt::PreciseTimer);
    connect(m_PaceTimer, &QTimer::timeout, this, &TranslationManager::pump);
    connect(m_NetworkManager, &QNetworkAccessManager::finished, this, &TranslationManager::onReplyFinished);
    // A saved account or CA file takes effect with the next request; connections made with the
    // old CAs are not reused.
    connect(m_Config, &ConfigManager::sig_ServiceSettingsChanged, this, [this] {
        m_SslConfiguration = m_Config->serviceSettings().sslConfiguration();
        m_Provider = TranslationProviders::create(m_Config->serviceSettings());
        m_Context.clear();
        if (m_InFlight == 0)
            m_NetworkManager->clearConnectionCache();
        pump();
    });
}

TranslationManager::~TranslationManager()
{
    // Replies still running finish into nothing.
    disconnect(m_NetworkManager, nullptr, this, nullptr);
}

void TranslationManager::translate(const QString &text)
{
    translate(text, m_Config->translationFrom(), m_Config->translationTo());
}

void TranslationManager::translate(const QString &text, const QString &from, const QString &to)
{
    const QString key = jobKey(text, from, to);
    // Waiting or in flight already: its answer will serve this caption too.
    if (m_Jobs.contains(key))
        return;
    auto job = std::make_shared<Job>();
    job->key = key;
    job->text = text;
    job->from = from;
    job->to = to;
    m_Jobs.insert(key, job);
    m_Waiting.push_back(job.get());
    pump();
    notifyQueue();
}

bool TranslationManager::isQueued(const QString &text, const QString &from, const QString &to) const
{
    return m_Jobs.contains(jobKey(text, from, to));
}

void TranslationManager::cancelAll()
{
    ++m_Generation;
    m_Waiting.clear();
    m_Jobs.clear();
    m_Retrying = 0;
    // Their answers find no sentence any more.
    for (QNetworkReply *reply : m_NetworkManager->findChildren<QNetworkReply *>()) {
        if (reply->isRunning())
            reply->abort();
    }
    notifyQueue();
}

int TranslationManager::waitingCount() const
{
    return int(m_Waiting.size()) + m_Retrying;
}

double TranslationManager::requestsPerSecond() const
{
    const ServiceSettings &service = m_Config->serviceSettings();
    // The user's pace where one is set; otherwise the service's own (the first service's is the
    // setting's default).
    const int pace = service.translationRequestsPerSecondSet ? service.translationRequestsPerSecond
                                                             : m_Provider->defaultRequestsPerSecond();
    const double configured = qBound(1, pace, ServiceSettings::kMaxRequestsPerSecond);
    return isSlowedDown() ? configured / 2 : configured;
}

bool TranslationManager::isSlowedDown() const
{
    return m_SlowUntilNs >= 0 && m_Clock.nsecsElapsed() < m_SlowUntilNs;
}

void TranslationManager::setDelays(int requestTimeoutMs, int firstRetryMs, int slowdownMs)
{
    m_RequestTimeoutMs = requestTimeoutMs;
    m_FirstRetryDelayMs = firstRetryMs;
    m_SlowdownMs = slowdownMs;
}

qint64 TranslationManager::intervalNs() const
{
    // A tenth slower than the limit: the service counts arrivals, which the network spaces a
    // little unevenly (a new connection's handshake delays one request, not the next).
    return qint64(1.1e9 / requestsPerSecond());
}

void TranslationManager::pump()
{
    while (!m_Waiting.empty() && m_InFlight < maxInFlight()) {
        const qint64 now = m_Clock.nsecsElapsed();
        if (now < m_NextSendNs) {
            // The next slot of the pace; rounded up so that the timer never fires early.
            const qint64 waitMs = (m_NextSendNs - now + 999999) / 1000000;
            if (!m_PaceTimer->isActive() || m_PaceTimer->remainingTime() > waitMs)
                m_PaceTimer->start(int(waitMs));
            return;
        }
        Job *job = m_Waiting.front();
        m_Waiting.pop_front();
        // Evenly spaced, counted from the send itself: a pause of the queue lets no burst through
        // after it.
        m_NextSendNs = now + intervalNs();
        send(job);
    }
    notifyQueue();
}

int TranslationManager::maxInFlight() const
{
    return qBound(1, m_Provider->maxInFlight(), kMaxInFlight);
}

void TranslationManager::remember(const QString &from, const QString &to, const QString &text,
                                  const QString &translation)
{
    const int keep = m_Provider->contextSentences();
    if (keep <= 0)
        return;
    QList<QPair<QString, QString>> &pairs = m_Context[pairKey(from, to)];
    pairs.append({text, translation});
    while (pairs.size() > keep)
        pairs.removeFirst();
}

void TranslationManager::send(Job *job)
{
    if (!m_Provider->supports(job->from, job->to)) {
        // Asking would only bring the service's refusal.
        const std::shared_ptr<Job> keep = m_Jobs.value(job->key);
        QTimer::singleShot(0, this, [this, keep, generation = m_Generation] {
            if (generation == m_Generation && m_Jobs.value(keep->key) == keep)
                fail(keep.get(), QString(), tr("所选的翻译服务不翻译这一对语言"));
        });
        return;
    }
    ++job->attempts;
    ProviderRequest call =
        m_Provider->build(job->text, job->from, job->to, m_Context.value(pairKey(job->from, job->to)));
    QNetworkRequest &request = call.request;
    request.setSslConfiguration(m_SslConfiguration);
    request.setAttribute(kJobAttribute, job->key);
    QNetworkReply *reply =
        call.verb == "POST" ? m_NetworkManager->post(request, call.body) : m_NetworkManager->get(request);
    ++m_InFlight;
    ++m_RequestsSinceCacheClear;
    // Never more in flight than the network layer sends at once: the request goes out now, and
    // its time counts from here. A service that accepts it and never answers is given up on.
    QTimer::singleShot(m_RequestTimeoutMs, Qt::PreciseTimer, reply, [reply] {
        if (reply->isRunning())
            reply->abort();
    });
}

void TranslationManager::onReplyFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    --m_InFlight;
    const std::shared_ptr<Job> job = m_Jobs.value(reply->request().attribute(kJobAttribute).toString());
    if (job) {
        QString code;
        QString detail;
        int retryAfterMs = -1;
        switch (judgeReply(reply, job.get(), &code, &detail, &retryAfterMs)) {
        case Outcome::Translated:
            finish(job.get());
            break;
        case Outcome::Retry:
            retryLater(job.get(), code, detail, retryAfterMs);
            break;
        case Outcome::Fail:
            fail(job.get(), code, detail);
            break;
        case Outcome::AccountRefused: {
            const std::shared_ptr<Job> keep = m_Jobs.take(job->key);
            emit sig_AccountRefused(code, detail);
            emit sig_TranslationFailed(job->text, job->from, job->to);
            break;
        }
        }
    }
    clearCacheWhenIdle();
    pump();
}

TranslationManager::Outcome TranslationManager::judgeReply(QNetworkReply *reply, Job *job, QString *code,
                                                           QString *detail, int *retryAfterMs)
{
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError) {
        qCDebug(lcTranslation) << "reply error:" << reply->errorString();
        if (reply->error() == QNetworkReply::OperationCanceledError) {
            *detail = tr("翻译服务 %1 秒内没有回答").arg(m_RequestTimeoutMs / 1000);
            return Outcome::Retry;
        }
        if (httpStatus <= 0) {
            // No answer at all: the connection failed.
            *detail = reply->errorString();
            return Outcome::Retry;
        }
    }
    ProviderAnswer answer;
    answer.httpStatus = httpStatus;
    answer.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    answer.retryAfter = reply->rawHeader("Retry-After");
    answer.body = reply->readAll();
    if (reply->error() == QNetworkReply::NoError)
        qCDebug(lcTranslation) << "translationFinished:" << loggable(answer.body);
    else
        qCDebug(lcTranslation) << "HTTP" << httpStatus << loggable(answer.body);
    const ProviderReply parsed = m_Provider->read(answer, job->text);
    *code = parsed.code;
    *detail = parsed.detail;
    *retryAfterMs = parsed.retryAfterMs;
    if (parsed.rateLimited) {
        // Too many requests: half the pace, until a while passes without this answer.
        m_SlowUntilNs = m_Clock.nsecsElapsed() + qint64(m_SlowdownMs) * 1000000;
        QTimer::singleShot(m_SlowdownMs + 1, this, &TranslationManager::notifyQueue);
    }
    if (parsed.retryAfterMs > 0) {
        // The service asked the client to wait: nothing goes out before then.
        m_NextSendNs = qMax(m_NextSendNs, m_Clock.nsecsElapsed() + qint64(parsed.retryAfterMs) * 1000000);
    }
    switch (parsed.kind) {
    case ProviderReply::Kind::Retry:
        return Outcome::Retry;
    case ProviderReply::Kind::Refused:
        return Outcome::Fail;
    case ProviderReply::Kind::AccountRefused:
        return Outcome::AccountRefused;
    case ProviderReply::Kind::Translated:
    case ProviderReply::Kind::Unusable:
        break;
    }
    // The segments are passed on with the language pair the request was sent with, which is the
    // pair its caption entry holds: the service answers a request from "auto" with the language
    // it detected, and that answer would otherwise never find its caption. A translation that is
    // empty or only white space is no translation.
    TranslationReply segments;
    segments.segments = parsed.segments;
    if (parsed.kind == ProviderReply::Kind::Translated &&
        emitSegments(segments, job->text, job->from, job->to)) {
        for (const auto &segment : parsed.segments) {
            if (segment.first == job->text)
                remember(job->from, job->to, segment.first, segment.second);
        }
        return Outcome::Translated;
    }
    // Not JSON, no usable translation, or segments that are not the sentence: the caption
    // would stay "translating" for good, so the request counts as failed.
    *code = QString();
    *detail = parsed.detail.isEmpty() ? tr("翻译服务的回答无法使用") : parsed.detail;
    return Outcome::Fail;
}

void TranslationManager::finish(Job *job)
{
    m_Jobs.remove(job->key);
    emit sig_RequestSucceeded();
}

void TranslationManager::retryLater(Job *job, const QString &code, const QString &detail, int retryAfterMs)
{
    if (job->attempts > kRetries) {
        fail(job, code, detail);
        return;
    }
    // Never sooner than the service asked.
    const int delayMs = qMax(m_FirstRetryDelayMs << (job->attempts - 1), retryAfterMs);
    qCDebug(lcTranslation) << "retrying in" << delayMs << "ms:" << (code.isEmpty() ? detail : code);
    ++m_Retrying;
    const std::weak_ptr<Job> weak = m_Jobs.value(job->key);
    QTimer::singleShot(delayMs, Qt::PreciseTimer, this, [this, weak, generation = m_Generation] {
        if (generation != m_Generation)
            return;
        --m_Retrying;
        if (const std::shared_ptr<Job> again = weak.lock()) {
            // It has waited its turn once already.
            m_Waiting.push_front(again.get());
            pump();
        }
    });
    notifyQueue();
}

void TranslationManager::fail(Job *job, const QString &code, const QString &detail)
{
    // Kept for the signals: the job goes from the table here.
    const std::shared_ptr<Job> keep = m_Jobs.take(job->key);
    if (code.isEmpty())
        emit sig_RequestFailed(QString(), detail);
    else
        emit sig_RequestFailed(code, detail);
    emit sig_TranslationFailed(job->text, job->from, job->to);
}

void TranslationManager::notifyQueue()
{
    const int waiting = waitingCount();
    const bool slow = isSlowedDown();
    if (waiting == m_LastNotifiedWaiting && slow == m_LastNotifiedSlow)
        return;
    m_LastNotifiedWaiting = waiting;
    m_LastNotifiedSlow = slow;
    emit sig_QueueChanged(waiting, slow);
}

void TranslationManager::clearCacheWhenIdle()
{
    if (m_InFlight != 0 || m_RequestsSinceCacheClear < kRequestsPerCacheClear)
        return;
    // Not from inside the manager's own signal: once it has returned, and only if no new
    // request went out meanwhile.
    QTimer::singleShot(0, this, [this] {
        if (m_InFlight == 0 && m_RequestsSinceCacheClear >= kRequestsPerCacheClear) {
            qCDebug(lcTranslation) << "connection cache cleared after" << m_RequestsSinceCacheClear
                                   << "requests";
            m_RequestsSinceCacheClear = 0;
            m_NetworkManager->clearConnectionCache();
        }
    });
}

void TranslationManager::parseReply(const QString &srcText, const QByteArray &body, const QString &from,
                                    const QString &to)
{
    // A reply read on its own, as the service sent it for the sentence and pair.
    qCDebug(lcTranslation) << "translationFinished:" << loggable(body);
    const TranslationReply parsed = TranslationRequest::parse(body);
    if (!emitSegments(parsed, srcText, from, to))
        emit sig_TranslationFailed(srcText, from, to);
}

bool TranslationManager::emitSegments(const TranslationReply &reply, const QString &srcText,
                                      const QString &from, const QString &to)
{
    // Every segment in order, each with the pair the request was sent with; whether one of them
    // translated the sentence itself. A translation that is empty or only white space is none:
    // it would show as a blank caption and be reused for the same sentence later.
    bool translatedSentence = false;
    for (const auto &segment : reply.segments) {
        if (segment.second.trimmed().isEmpty())
            continue;
        translatedSentence = translatedSentence || segment.first == srcText;
        emit sig_TranslationFinished(segment.first, segment.second, from, to);
    }
    return translatedSentence;
}
