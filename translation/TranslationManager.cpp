#include "TranslationManager.h"

#include "ConfigManager.h"
#include "Logging.h"
#include "ServiceErrors.h"
#include "TranslationRequest.h"

#include <QDateTime>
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

// Answers of the service that may be different a moment later: too many requests, busy, a system
// error.
bool isTemporaryServiceError(const QString &code)
{
    return code == QLatin1String("54003") || code == QLatin1String("52001") || code == QLatin1String("52002");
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
    const double configured = qBound(1, m_Config->serviceSettings().translationRequestsPerSecond,
                                     ServiceSettings::kMaxRequestsPerSecond);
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
    while (!m_Waiting.empty() && m_InFlight < kMaxInFlight) {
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

void TranslationManager::send(Job *job)
{
    ++job->attempts;
    const QString salt = QString::number(QDateTime::currentMSecsSinceEpoch());
    QNetworkRequest request =
        TranslationRequest::build(m_Config->serviceSettings(), job->text, job->from, job->to, salt);
    request.setSslConfiguration(m_SslConfiguration);
    request.setAttribute(kJobAttribute, job->key);
    QNetworkReply *reply = m_NetworkManager->get(request);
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
        switch (judgeReply(reply, job.get(), &code, &detail)) {
        case Outcome::Translated:
            finish(job.get());
            break;
        case Outcome::Retry:
            retryLater(job.get(), code, detail);
            break;
        case Outcome::Fail:
            fail(job.get(), code, detail);
            break;
        }
    }
    clearCacheWhenIdle();
    pump();
}

TranslationManager::Outcome TranslationManager::judgeReply(QNetworkReply *reply, Job *job, QString *code,
                                                           QString *detail)
{
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError) {
        qCDebug(lcTranslation) << "reply error:" << reply->errorString();
        if (reply->error() == QNetworkReply::OperationCanceledError) {
            *detail = tr("翻译服务 %1 秒内没有回答").arg(m_RequestTimeoutMs / 1000);
            return Outcome::Retry;
        }
        // The reply's own words name the whole request (the sentence, the signature): the status
        // shows the HTTP status instead where there is one.
        *detail = httpStatus > 0
                      ? QStringLiteral("HTTP %1 %2")
                            .arg(httpStatus)
                            .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                      : reply->errorString();
        // The service answered with an HTTP error: only "try later" ones are retried.
        if (httpStatus >= 400 && httpStatus < 500 && httpStatus != 408 && httpStatus != 429) {
            *code = QStringLiteral("HTTP %1").arg(httpStatus);
            return Outcome::Fail;
        }
        return Outcome::Retry;
    }
    const QByteArray body = reply->readAll();
    qCDebug(lcTranslation) << "translationFinished:" << loggable(body);
    const TranslationReply parsed = TranslationRequest::parse(body);
    if (parsed.kind == TranslationReply::Kind::ServiceError) {
        *code = parsed.errorCode;
        *detail = parsed.errorMsg;
        if (parsed.errorCode == QLatin1String("54003")) {
            // Too many requests: half the pace, until a while passes without this answer.
            m_SlowUntilNs = m_Clock.nsecsElapsed() + qint64(m_SlowdownMs) * 1000000;
            QTimer::singleShot(m_SlowdownMs + 1, this, &TranslationManager::notifyQueue);
        }
        return isTemporaryServiceError(parsed.errorCode) ? Outcome::Retry : Outcome::Fail;
    }
    // The segments are passed on with the language pair the request was sent with, which is the
    // pair its caption entry holds: the service answers a request from "auto" with the language
    // it detected, and that answer would otherwise never find its caption. A translation that is
    // empty or only white space is no translation.
    if (emitSegments(parsed, job->text, job->from, job->to))
        return Outcome::Translated;
    // Not JSON, no usable "trans_result", or segments that are not the sentence: the caption
    // would stay "translating" for good, so the request counts as failed.
    *detail = tr("翻译服务的回答无法使用");
    return Outcome::Fail;
}

void TranslationManager::finish(Job *job)
{
    m_Jobs.remove(job->key);
    emit sig_RequestSucceeded();
}

void TranslationManager::retryLater(Job *job, const QString &code, const QString &detail)
{
    if (job->attempts > kRetries) {
        fail(job, code, detail);
        return;
    }
    const int delayMs = m_FirstRetryDelayMs << (job->attempts - 1);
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
