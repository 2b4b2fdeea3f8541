/*
 * Runs one test request against a translation service and reports its outcome through
 * sig_Finished. The one-argument start, also used when the provider is "baidu", builds the signed
 * GET with TranslationRequest and reads the reply in onFinished. The other start gets a
 * TranslationProvider from TranslationProviders and reads the reply in onProviderFinished. A
 * single-shot timer races the reply, and every path ends in finish(), which acts only while
 * m_Reply is set, calls cancel() and then emits. cancel() bumps m_Attempt, so a report queued by
 * start for bad input is dropped if another start or cancel comes first.
 */
#include "TranslationProbe.h"

#include "Logging.h"
#include "ServiceErrors.h"
#include "TranslationProvider.h"
#include "TranslationProviders.h"
#include "TranslationRequest.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>
#include <QTimer>

TranslationProbe::TranslationProbe(QObject *parent)
    : QObject(parent)
    , m_Network(new QNetworkAccessManager(this))
    , m_Timer(new QTimer(this))
{
    m_Timer->setSingleShot(true);
    m_Timer->setInterval(kTimeoutMs);
    // The timeout goes through finish, which returns at once when no reply is running, so a
    // timeout after the test has ended reports nothing.
    connect(m_Timer, &QTimer::timeout, this, [this] { finish(false, tr("翻译服务没有在时限内回答")); });
}

TranslationProbe::~TranslationProbe()
{
    cancel();
}

void TranslationProbe::setTimeout(int ms)
{
    m_Timer->setInterval(ms);
}

void TranslationProbe::start(const ServiceSettings &values)
{
    // Ends any running test first, so its reply is aborted and it never reports.
    cancel();
    if (!values.translationUrl.isValid() || values.translationUrl.host().isEmpty()) {
        // Reported on a later pass, as every other outcome is.
        const quint64 attempt = m_Attempt;
        // The report is queued so it arrives after start returns, as network outcomes do. The
        // captured attempt number lets a later cancel or start drop it. m_Reply stays null here,
        // so isRunning is false.
        QMetaObject::invokeMethod(
            this,
            [this, attempt] {
                if (m_Attempt == attempt)
                    emit sig_Finished(false, tr("翻译服务地址无效"));
            },
            Qt::QueuedConnection);
        return;
    }
    // The current time in milliseconds serves as the request's salt.
    QNetworkRequest request =
        TranslationRequest::build(values, QStringLiteral("你好"), QStringLiteral("zh"), QStringLiteral("en"),
                                  QString::number(QDateTime::currentMSecsSinceEpoch()));
    // TLS errors are never ignored: a certificate that does not verify fails the test.
    request.setSslConfiguration(values.sslConfiguration());
    QNetworkReply *reply = m_Network->get(request);
    // finish and both reply handlers compare against m_Reply, so it must be set before the reply
    // can finish.
    m_Reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
    m_Timer->start();
}

void TranslationProbe::start(const ServiceSettings &values, const QString &to)
{
    // This path ignores `to` and always translates from "zh" to "en".
    if (values.translationProvider == QLatin1String("baidu")) {
        start(values);
        return;
    }
    cancel();
    // Kept as a member because onProviderFinished reads the answer with the same provider.
    m_Provider = TranslationProviders::create(values);
    const QString from = QStringLiteral("zh");
    if (!m_Provider->supports(from, to)) {
        const quint64 attempt = m_Attempt;
        QMetaObject::invokeMethod(
            this,
            [this, attempt] {
                if (m_Attempt == attempt)
                    emit sig_Finished(false, tr("所选的翻译服务不翻译这一对语言"));
            },
            Qt::QueuedConnection);
        return;
    }
    ProviderRequest call = m_Provider->build(QStringLiteral("你好，世界"), from, to, {});
    // Checks the URL the provider built, so a provider whose configured address has no host fails
    // here without any network traffic.
    if (!call.request.url().isValid() || call.request.url().host().isEmpty()) {
        const quint64 attempt = m_Attempt;
        QMetaObject::invokeMethod(
            this,
            [this, attempt] {
                if (m_Attempt == attempt)
                    emit sig_Finished(false, tr("翻译服务地址无效"));
            },
            Qt::QueuedConnection);
        return;
    }
    // TLS errors are never ignored: a certificate that does not verify fails the test.
    call.request.setSslConfiguration(values.sslConfiguration());
    // Any verb other than "POST" is sent as a GET.
    QNetworkReply *reply =
        call.verb == "POST" ? m_Network->post(call.request, call.body) : m_Network->get(call.request);
    m_Reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onProviderFinished(reply); });
    m_Timer->start();
}

void TranslationProbe::onProviderFinished(QNetworkReply *reply)
{
    // A reply from a test that has since been cancelled or replaced is ignored.
    if (reply != m_Reply)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // No HTTP status means no HTTP answer arrived. onFinished then turns the network error into
    // words.
    if (status <= 0) {
        onFinished(reply);
        return;
    }
    ProviderAnswer answer;
    answer.httpStatus = status;
    answer.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    answer.retryAfter = reply->rawHeader("Retry-After");
    answer.body = reply->readAll();
    const ProviderReply read = m_Provider->read(answer, QStringLiteral("你好，世界"));
    // Only the first segment's text is used, trimmed. It is empty when the provider returned no
    // segments.
    const QString translation = read.segments.isEmpty() ? QString() : read.segments.first().second.trimmed();
    switch (read.kind) {
    case ProviderReply::Kind::Translated:
        // A Translated answer with empty text falls through to the unreadable-answer message.
        if (!translation.isEmpty()) {
            finish(true, translation);
            return;
        }
        break;
    case ProviderReply::Kind::AccountRefused:
        finish(false, tr("翻译服务拒绝了账号（%1）：%2").arg(read.code, read.detail));
        return;
    case ProviderReply::Kind::Retry:
    case ProviderReply::Kind::Refused:
        // The probe does not retry. A Retry answer is reported as a failure, the same as a
        // refusal.
        finish(false, ServiceErrors::translationError(read.code, read.detail));
        return;
    case ProviderReply::Kind::Unusable:
        break;
    }
    finish(false, tr("翻译服务的回答无法读取"));
}

void TranslationProbe::cancel()
{
    // The count rises even when no test is running, so a report queued by start is also dropped.
    ++m_Attempt;
    m_Timer->stop();
    if (!m_Reply)
        return;
    QNetworkReply *reply = m_Reply;
    // Cleared before the abort so finish sees no running test. The disconnect keeps a finished
    // signal raised by abort from reaching the handlers. deleteLater is used because this may run
    // inside the reply's own finished signal.
    m_Reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

void TranslationProbe::onFinished(QNetworkReply *reply)
{
    if (reply != m_Reply)
        return;
    const QNetworkReply::NetworkError error = reply->error();
    // Three errors get their own words. Any other error includes Qt's errorString.
    if (error != QNetworkReply::NoError) {
        qCDebug(lcTranslation) << "probe reply error:" << error << reply->errorString();
        QString words;
        switch (error) {
        case QNetworkReply::HostNotFoundError:
            words = tr("找不到服务器");
            break;
        case QNetworkReply::ConnectionRefusedError:
            words = tr("服务器拒绝了连接");
            break;
        case QNetworkReply::SslHandshakeFailedError:
            words = tr("服务器的证书不受信任");
            break;
        default:
            words = tr("连接失败：%1").arg(reply->errorString());
            break;
        }
        finish(false, words);
        return;
    }

    // Parsed in the first service's format. Several segments are joined with single spaces.
    const TranslationReply answer = TranslationRequest::parse(reply->readAll());
    switch (answer.kind) {
    case TranslationReply::Kind::Translated: {
        QStringList translations;
        for (const auto &segment : answer.segments)
            translations << segment.second;
        finish(true, translations.join(QLatin1Char(' ')));
        break;
    }
    case TranslationReply::Kind::ServiceError:
        finish(false, ServiceErrors::translationError(answer.errorCode, answer.errorMsg));
        break;
    case TranslationReply::Kind::Unusable:
        finish(false, tr("翻译服务的回答无法读取"));
        break;
    }
}

void TranslationProbe::finish(bool works, const QString &message)
{
    // This guard makes finish act once per test: its cancel() clears m_Reply, so a second call
    // returns here.
    if (!m_Reply)
        return;
    // cancel runs before the emit, so receivers already see isRunning as false and may start
    // another test.
    cancel();
    qCDebug(lcTranslation) << "probe finished:" << works << message;
    // Last: a receiver may start another test or delete the probe.
    emit sig_Finished(works, message);
}
