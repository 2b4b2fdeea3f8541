/*
 * Builds Google Cloud Translation v2 requests and reads the answers. build adds the key to the
 * configured URL's query and posts a form-encoded body made of fields from formField. read takes
 * the translation from a 200 answer. Otherwise it splits errors by the first error reason, sending
 * rate-limit 403s to Retry, other 403s and key-related 400s to AccountRefused, and the rest to
 * retryOrRefuse.
 */
#include "GoogleProvider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace {

// Percent-encodes the value for a form body. For example, "a b&c" becomes "a%20b%26c". The name is
// used as given.
QByteArray formField(const char *name, const QString &value)
{
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
}

} // namespace

GoogleProvider::GoogleProvider(const ServiceSettings &settings)
    : m_Url(settings.googleUrl)
    , m_Key(settings.googleKey)
{}

QString GoogleProvider::id() const
{
    return QStringLiteral("google");
}

QString GoogleProvider::languageCode(const QString &code, bool asTarget) const
{
    if (code == QLatin1String("auto"))
        return asTarget ? QString() : code;
    return isoCode(code);
}

ProviderRequest GoogleProvider::build(const QString &text, const QString &from, const QString &to,
                                      const QList<QPair<QString, QString>> &) const
{
    // The key is added to the configured URL's query, and any query items already there are kept.
    QUrl url = m_Url;
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("key"), QString::fromLatin1(QUrl::toPercentEncoding(m_Key)));
    url.setQuery(query);
    // The order is q, then source only when the language is not "auto", then target and format.
    QList<QByteArray> fields{formField("q", text)};
    // Without "source" the service detects the language.
    if (from != QLatin1String("auto"))
        fields << formField("source", languageCode(from, false));
    fields << formField("target", languageCode(to, true)) << formField("format", QStringLiteral("text"));
    ProviderRequest call;
    call.request = QNetworkRequest(url);
    call.request.setHeader(QNetworkRequest::ContentTypeHeader,
                           QByteArrayLiteral("application/x-www-form-urlencoded"));
    call.verb = "POST";
    // The fields are joined with '&' into the form body.
    call.body = fields.join('&');
    return call;
}

ProviderReply GoogleProvider::read(const ProviderAnswer &answer, const QString &text) const
{
    const QJsonObject object = QJsonDocument::fromJson(answer.body).object();
    if (answer.httpStatus == 200) {
        const QJsonValue translation = object.value(QLatin1String("data"))
                                           .toObject()
                                           .value(QLatin1String("translations"))
                                           .toArray()
                                           .at(0)
                                           .toObject()
                                           .value(QLatin1String("translatedText"));
        if (!translation.isString())
            return {};
        // The translation is used only when it is a string. A 200 answer without one gives a
        // default-built reply.
        return translated(text, translation.toString());
    }
    // The reason comes from errors[0].reason. When it is missing, the code falls back to the HTTP
    // status via httpCode.
    const QJsonObject error = object.value(QLatin1String("error")).toObject();
    const QString reason = error.value(QLatin1String("errors"))
                               .toArray()
                               .at(0)
                               .toObject()
                               .value(QLatin1String("reason"))
                               .toString();
    // The message is capped at 300 characters.
    const QString message = error.value(QLatin1String("message")).toString().trimmed().left(300);
    const QString code = reason.isEmpty() ? httpCode(answer.httpStatus) : reason;
    // A 403 is a rate limit only for the two reasons below, and then the reply carries the wait
    // from the Retry-After header.
    if (answer.httpStatus == 403) {
        if (reason == QLatin1String("userRateLimitExceeded") ||
            reason == QLatin1String("rateLimitExceeded")) {
            ProviderReply reply = failure(ProviderReply::Kind::Retry, code, message);
            reply.rateLimited = true;
            reply.retryAfterMs = retryAfterMs(answer.retryAfter);
            return reply;
        }
        // Any other 403 is treated as an account fault.
        return failure(ProviderReply::Kind::AccountRefused, code, message);
    }
    // A key the service does not know comes back as a 400 of its own.
    if (answer.httpStatus == 400 &&
        (reason == QLatin1String("keyInvalid") || message.contains(QLatin1String("API key"))))
        return failure(ProviderReply::Kind::AccountRefused, code, message);
    // Every other status is left to retryOrRefuse.
    return retryOrRefuse(answer, code, message);
}
