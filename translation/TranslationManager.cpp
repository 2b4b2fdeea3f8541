#include "TranslationManager.h"

#include "ConfigManager.h"
#include "Logging.h"
#include "TranslationRequest.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

// The request remembers what it was sent with: the sentence exactly as recognised and the
// language pair that its caption entry holds.
const QNetworkRequest::Attribute kSentAttribute = QNetworkRequest::User;

// Log lines carry bodies as received; a runaway body is cut so that the log stays usable.
QByteArray loggable(const QByteArray &body)
{
    constexpr int kLimit = 4096;
    if (body.size() <= kLimit)
        return body;
    return body.left(kLimit) + "... (" + QByteArray::number(body.size()) + " bytes)";
}

} // namespace

TranslationManager::TranslationManager(QObject *parent)
    : TranslationManager(ConfigManager::instance(), parent)
{}

TranslationManager::TranslationManager(ConfigManager *config, QObject *parent)
    : QObject(parent)
    , m_Config(config)
    , m_NetworkManager(new QNetworkAccessManager(this))
    , m_SslConfiguration(config->serviceSettings().sslConfiguration())
{
    connect(m_NetworkManager, &QNetworkAccessManager::finished, this, &TranslationManager::onReplyFinished);
    // A saved account or CA file takes effect with the next request; connections made with the
    // old CAs are not reused.
    connect(m_Config, &ConfigManager::sig_ServiceSettingsChanged, this, [this] {
        m_SslConfiguration = m_Config->serviceSettings().sslConfiguration();
        m_NetworkManager->clearConnectionCache();
    });
}

void TranslationManager::translate(const QString &text)
{
    const QString from = m_Config->translationFrom();
    const QString to = m_Config->translationTo();
    const QString salt = QString::number(QDateTime::currentMSecsSinceEpoch());
    QNetworkRequest request = TranslationRequest::build(m_Config->serviceSettings(), text, from, to, salt);
    request.setSslConfiguration(m_SslConfiguration);
    request.setAttribute(kSentAttribute, QStringList{text, from, to});
    QNetworkReply *reply = m_NetworkManager->get(request);
    ++m_RequestsInFlight;
    ++m_RequestsSinceCacheClear;
    // A service that accepts the request and never answers would leave the caption waiting
    // for good; the request is given up instead and reported as failed.
    QTimer::singleShot(kRequestTimeoutMs, Qt::PreciseTimer, reply, [reply] {
        if (reply->isRunning())
            reply->abort();
    });
}

void TranslationManager::onReplyFinished(QNetworkReply *reply)
{
    const QStringList sent = reply->request().attribute(kSentAttribute).toStringList();
    const QString srcText = sent.value(0);
    if (reply->error() != QNetworkReply::NoError) {
        qCDebug(lcTranslation) << "reply error:" << reply->errorString();
        // A request given up by the timeout reads "Operation canceled": say what happened instead.
        emit sig_RequestFailed(QString(), reply->error() == QNetworkReply::OperationCanceledError
                                              ? tr("翻译服务 %1 秒内没有回答").arg(kRequestTimeoutMs / 1000)
                                              : reply->errorString());
        emit sig_TranslationFailed(srcText);
    } else {
        parseReply(srcText, reply->readAll(), sent.value(1), sent.value(2));
    }
    reply->deleteLater();
    --m_RequestsInFlight;
    if (m_RequestsInFlight == 0 && m_RequestsSinceCacheClear >= kRequestsPerCacheClear) {
        // Not from inside the manager's own signal: once it has returned, and only if no new
        // request went out meanwhile.
        QTimer::singleShot(0, this, [this] {
            if (m_RequestsInFlight == 0 && m_RequestsSinceCacheClear >= kRequestsPerCacheClear) {
                qCDebug(lcTranslation)
                    << "connection cache cleared after" << m_RequestsSinceCacheClear << "requests";
                m_RequestsSinceCacheClear = 0;
                m_NetworkManager->clearConnectionCache();
            }
        });
    }
}

void TranslationManager::parseReply(const QString &srcText, const QByteArray &body, const QString &from,
                                    const QString &to)
{
    qCDebug(lcTranslation) << "translationFinished:" << loggable(body);
    const TranslationReply reply = TranslationRequest::parse(body);
    if (reply.kind == TranslationReply::Kind::ServiceError) {
        emit sig_RequestFailed(reply.errorCode, reply.errorMsg);
        emit sig_TranslationFailed(srcText);
        return;
    }
    // The segments are passed on with the language pair the request was sent with, which is the
    // pair its caption entry holds: the service answers a request from "auto" with the language
    // it detected, and that answer would otherwise never find its caption.
    bool translatedSentence = false;
    for (const auto &segment : reply.segments) {
        if (segment.first == srcText)
            translatedSentence = true;
        emit sig_TranslationFinished(segment.first, segment.second, from, to);
    }
    // Not JSON, no usable "trans_result", or segments that are not the sentence: the caption
    // would stay "translating" for good, so the request counts as failed.
    if (!translatedSentence) {
        emit sig_RequestFailed(QString(), tr("翻译服务的回答无法使用"));
        emit sig_TranslationFailed(srcText);
        return;
    }
    emit sig_RequestSucceeded();
}
