/*
 * Answers Google Translate v2 style calls for the ProviderStandIn base: routes claims one POST
 * path, keyOf takes the key from the query string, translate reads the url-encoded form body,
 * checks the text and languages and returns data.translations, and fault turns a Fault into
 * Google's nested error JSON or a non-JSON page.
 */
#include "GoogleStandIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace {

// Accepted for both source and target, matched exactly and case-sensitively.
const QStringList kLanguages = {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("zh-CN"),
                                QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("es"),
                                QStringLiteral("ja"), QStringLiteral("ru"), QStringLiteral("ko"),
                                QStringLiteral("ar"), QStringLiteral("pt"), QStringLiteral("hi"),
                                QStringLiteral("it")};

ProviderStandIn::Response error(int status, const QString &message, const QString &reason,
                                const QString &statusName)
{
    ProviderStandIn::Response response;
    response.status = status;
    const QJsonObject item{{QStringLiteral("message"), message},
                           {QStringLiteral("domain"), QStringLiteral("global")},
                           {QStringLiteral("reason"), reason}};
    // The code field repeats the HTTP status.
    const QJsonObject error{{QStringLiteral("code"), status},
                            {QStringLiteral("message"), message},
                            {QStringLiteral("errors"), QJsonArray{item}},
                            {QStringLiteral("status"), statusName}};
    response.body =
        QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact);
    return response;
}

QString formValue(const QByteArray &body, const char *name)
{
    // The first pair with the name wins; pairs without '=' or with an empty name are skipped, and
    // a missing field reads as empty.
    for (const QByteArray &pair : body.split('&')) {
        const int eq = pair.indexOf('=');
        if (eq > 0 && pair.left(eq) == name) {
            QByteArray value = pair.mid(eq + 1);
            // '+' becomes a space before percent decoding, so "q=a+b%2B" yields "a b+".
            value.replace('+', ' ');
            return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
        }
    }
    return {};
}

// Status stays the Response default.
ProviderStandIn::Response translations(const QString &text)
{
    const QJsonObject data{
        {QStringLiteral("translations"), QJsonArray{QJsonObject{{QStringLiteral("translatedText"), text}}}}};
    ProviderStandIn::Response response;
    response.body = QJsonDocument(QJsonObject{{QStringLiteral("data"), data}}).toJson(QJsonDocument::Compact);
    return response;
}

} // namespace

bool GoogleStandIn::routes(const Request &request) const
{
    return request.method == "POST" && request.path == QLatin1String("/language/translate/v2");
}

QString GoogleStandIn::keyOf(const Request &request) const
{
    // The key is read only from the query string, never from a header.
    return request.queryItem(QStringLiteral("key"));
}

ProviderStandIn::Response GoogleStandIn::translate(const Request &request) const
{
    const QString q = formValue(request.body, "q");
    const QString source = formValue(request.body, "source");
    const QString target = formValue(request.body, "target");
    // A missing q and an empty one both get 400 Required Text.
    if (q.isEmpty())
        return error(400, QStringLiteral("Required Text"), QStringLiteral("required"),
                     QStringLiteral("INVALID_ARGUMENT"));
    // An empty source counts as not given; an unlisted source or target gets the same Invalid
    // Value.
    if (!kLanguages.contains(target) || (!source.isEmpty() && !kLanguages.contains(source)))
        return error(400, QStringLiteral("Invalid Value"), QStringLiteral("invalid"),
                     QStringLiteral("INVALID_ARGUMENT"));
    // Escaped below unless format=text: "it's <b>" becomes "it&#39;s &lt;b&gt;".
    QString translation = translationOf(q, target);
    // The default format is HTML: the answer comes with entities.
    if (formValue(request.body, "format") != QLatin1String("text"))
        translation = translation.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return translations(translation);
}

ProviderStandIn::Response GoogleStandIn::fault(Fault fault, const Request &) const
{
    switch (fault) {
    case Fault::KeyRefused:
        // A bad key is answered with 400, not 401 or 403.
        return error(400, QStringLiteral("API key not valid. Please pass a valid API key."),
                     QStringLiteral("badRequest"), QStringLiteral("INVALID_ARGUMENT"));
    case Fault::RateLimit: {
        // Rate limit and quota share 403 and PERMISSION_DENIED; only the reason tells them apart.
        Response response =
            error(403, QStringLiteral("User Rate Limit Exceeded"), QStringLiteral("userRateLimitExceeded"),
                  QStringLiteral("PERMISSION_DENIED"));
        if (retryAfterSeconds() >= 0)
            response.headers.append({"Retry-After", retryAfterValue()});
        return response;
    }
    case Fault::Quota:
        return error(403, QStringLiteral("Daily Limit Exceeded"), QStringLiteral("dailyLimitExceeded"),
                     QStringLiteral("PERMISSION_DENIED"));
    case Fault::ServerError:
        return error(500, QStringLiteral("Backend Error"), QStringLiteral("backendError"),
                     QStringLiteral("INTERNAL"));
    case Fault::BadLanguage:
        return error(400, QStringLiteral("Invalid Value"), QStringLiteral("invalid"),
                     QStringLiteral("INVALID_ARGUMENT"));
    case Fault::Empty:
        // A normal reply whose single translatedText is empty.
        return translations(QString());
    case Fault::Garbled:
    case Fault::None:
        break;
    }
    // Garbled, and None if it reaches here, get an HTML page at the default status.
    Response response;
    response.contentType = "text/html";
    response.body = "<!DOCTYPE html><html><title>Error 502</title></html>";
    return response;
}
