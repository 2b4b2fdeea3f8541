/*
 * Helpers shared by the services. They check whether a language pair is supported, parse
 * Retry-After, build replies and JSON POSTs, and map an HTTP status to a retry or a refusal. A
 * service's read typically ends in translated, failure or retryOrRefuse.
 */
#include "TranslationProvider.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>

bool TranslationProvider::supports(const QString &from, const QString &to) const
{
    // Both ends must map to a non-empty service code; the source is asked with asTarget false and
    // the target with asTarget true.
    return !languageCode(from, false).isEmpty() && !languageCode(to, true).isEmpty();
}

int TranslationProvider::retryAfterMs(const QByteArray &header)
{
    const QByteArray value = header.trimmed();
    if (value.isEmpty())
        return -1;
    bool ok = false;
    // Numeric seconds: "2.5" gives 2500, "7200" is capped to 3600000, and a negative value gives
    // -1.
    const double seconds = value.toDouble(&ok);
    if (ok)
        return seconds < 0 ? -1 : int(qMin(seconds, 3600.0) * 1000);
    // An HTTP date: "Wed, 21 Oct 2015 07:28:00 GMT".
    QDateTime when = QLocale::c().toDateTime(QString::fromLatin1(value).left(25),
                                             QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    // left(25) keeps "Wed, 21 Oct 2015 07:28:00" and drops " GMT", because the format has no zone
    // part; any date that fails to parse gives -1.
    if (!when.isValid())
        return -1;
    // The parsed time is taken as UTC, since HTTP dates are in GMT.
    when.setTimeSpec(Qt::UTC);
    const qint64 ms = QDateTime::currentDateTimeUtc().msecsTo(when);
    // A date already past gives 0, and one more than an hour ahead gives 3600000.
    return int(qBound<qint64>(0, ms, 3600000));
}

ProviderReply TranslationProvider::translated(const QString &text, const QString &translation)
{
    ProviderReply reply;
    reply.kind = ProviderReply::Kind::Translated;
    reply.segments.append({text, translation});
    return reply;
}

ProviderReply TranslationProvider::failure(ProviderReply::Kind kind, const QString &code,
                                           const QString &detail)
{
    ProviderReply reply;
    reply.kind = kind;
    reply.code = code;
    reply.detail = detail;
    return reply;
}

QString TranslationProvider::httpCode(int status)
{
    return QStringLiteral("HTTP %1").arg(status);
}

QString TranslationProvider::isoCode(const QString &code)
{
    static const QHash<QString, QString> codes = {
        {QStringLiteral("zh"), QStringLiteral("zh")},  {QStringLiteral("en"), QStringLiteral("en")},
        {QStringLiteral("de"), QStringLiteral("de")},  {QStringLiteral("fra"), QStringLiteral("fr")},
        {QStringLiteral("spa"), QStringLiteral("es")}, {QStringLiteral("jp"), QStringLiteral("ja")},
        {QStringLiteral("ru"), QStringLiteral("ru")},  {QStringLiteral("kor"), QStringLiteral("ko")},
        {QStringLiteral("ara"), QStringLiteral("ar")}, {QStringLiteral("pt"), QStringLiteral("pt")},
        {QStringLiteral("hi"), QStringLiteral("hi")},  {QStringLiteral("it"), QStringLiteral("it")},
    };
    return codes.value(code);
}

ProviderRequest TranslationProvider::jsonPost(const QUrl &url, const QByteArray &json)
{
    ProviderRequest call;
    call.request = QNetworkRequest(url);
    call.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    call.verb = "POST";
    call.body = json;
    return call;
}

ProviderReply TranslationProvider::retryOrRefuse(const ProviderAnswer &answer, const QString &code,
                                                 const QString &detail)
{
    const int status = answer.httpStatus;
    // A status of 0 (no HTTP answer) and any 4xx other than 408 and 429 fall through to Refused.
    if (status == 429 || status == 408 || status >= 500) {
        ProviderReply reply = failure(ProviderReply::Kind::Retry, code, detail);
        reply.rateLimited = status == 429;
        // An empty header leaves this at -1, meaning the service set no wait.
        reply.retryAfterMs = retryAfterMs(answer.retryAfter);
        return reply;
    }
    return failure(ProviderReply::Kind::Refused, code, detail);
}
