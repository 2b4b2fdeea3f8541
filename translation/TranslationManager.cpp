#include "TranslationManager.h"

#include "ConfigManager.h"
#include "Logging.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>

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

// The service reports success by leaving "error_code" out; some of its replies carry the
// success code 52000. Anything else present, of whatever JSON type, is a refusal.
bool isServiceError(const QJsonValue &errorCode)
{
    switch (errorCode.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return false;
    case QJsonValue::String:
        return !errorCode.toString().isEmpty() && errorCode.toString() != QLatin1String("52000");
    case QJsonValue::Double:
        return errorCode.toDouble() != 52000;
    default:
        return true;
    }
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
}

void TranslationManager::translate(const QString &text)
{
    const ServiceSettings &service = m_Config->serviceSettings();
    const QString appId = service.translationAppId;
    const QString salt = QString::number(QDateTime::currentMSecsSinceEpoch());
    const QByteArray sign =
        QCryptographicHash::hash(QString(appId + text + salt + service.translationSecretKey).toUtf8(),
                                 QCryptographicHash::Md5)
            .toHex();
    const QString from = m_Config->translationFrom();
    const QString to = m_Config->translationTo();

    // Every value goes out fully percent-encoded: left to QUrlQuery, a "+" in the sentence would
    // travel raw and reach the service as a space, and the signature would no longer match.
    const auto encoded = [](const QString &value) {
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("q"), encoded(text));
    query.addQueryItem(QStringLiteral("from"), encoded(from));
    query.addQueryItem(QStringLiteral("to"), encoded(to));
    query.addQueryItem(QStringLiteral("appid"), encoded(appId));
    query.addQueryItem(QStringLiteral("salt"), salt);
    query.addQueryItem(QStringLiteral("sign"), QString::fromLatin1(sign));
    QUrl url = service.translationUrl;
    url.setQuery(query);

    QNetworkRequest request(url);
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
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    if (isServiceError(object.value(QLatin1String("error_code")))) {
        emit sig_TranslationFailed(srcText);
        return;
    }
    // The segments are passed on with the language pair the request was sent with, which is the
    // pair its caption entry holds: the service answers a request from "auto" with the language
    // it detected, and that answer would otherwise never find its caption.
    bool translatedSentence = false;
    const QJsonArray segments = object.value(QLatin1String("trans_result")).toArray();
    for (const QJsonValue &value : segments) {
        const QJsonObject segment = value.toObject();
        const QJsonValue src = segment.value(QLatin1String("src"));
        const QJsonValue dst = segment.value(QLatin1String("dst"));
        if (!src.isString() || !dst.isString())
            continue;
        if (src.toString() == srcText)
            translatedSentence = true;
        emit sig_TranslationFinished(src.toString(), dst.toString(), from, to);
    }
    // Not JSON, no usable "trans_result", or segments that are not the sentence: the caption
    // would stay "translating" for good, so the request counts as failed.
    if (!translatedSentence)
        emit sig_TranslationFailed(srcText);
}
