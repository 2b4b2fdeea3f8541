/*
 * Builds DeepL translation requests and reads the answers. The constructor fixes the endpoint
 * once: it uses the deeplUrl setting when that has a host, otherwise the host hostForKey picks
 * from the key's suffix. It then appends "/v2/translate". build maps language codes through
 * languageCode and posts JSON through the base jsonPost, adding the key header. read maps the HTTP
 * status and the JSON body to a ProviderReply kind.
 */
#include "DeepLProvider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

DeepLProvider::DeepLProvider(const ServiceSettings &settings)
    : m_Url(settings.deeplUrl.isValid() && !settings.deeplUrl.host().isEmpty()
                ? settings.deeplUrl
                : hostForKey(settings.deeplKey))
    , m_Key(settings.deeplKey)
{
    // Trailing slashes are stripped first so the paths join cleanly: "/" becomes "/v2/translate"
    // and "/proxy//" becomes "/proxy/v2/translate".
    QString path = m_Url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    m_Url.setPath(path + QStringLiteral("/v2/translate"));
}

QUrl DeepLProvider::hostForKey(const QString &key)
{
    return QUrl(key.endsWith(QLatin1String(":fx")) ? QStringLiteral("https://api-free.deepl.com")
                                                   : QStringLiteral("https://api.deepl.com"));
}

QString DeepLProvider::id() const
{
    return QStringLiteral("deepl");
}

QString DeepLProvider::languageCode(const QString &code, bool asTarget) const
{
    // "auto" is valid only as a source. As a target it maps to an empty code.
    if (code == QLatin1String("auto"))
        return asTarget ? QString() : code;
    // No Hindi; English, Portuguese and Chinese targets name their variant.
    if (code == QLatin1String("hi"))
        return {};
    if (asTarget) {
        if (code == QLatin1String("en"))
            return QStringLiteral("EN-US");
        if (code == QLatin1String("pt"))
            return QStringLiteral("PT-PT");
        if (code == QLatin1String("zh"))
            return QStringLiteral("ZH-HANS");
    }
    // Other codes are whatever isoCode returns, upper-cased. For example, "de" is sent as "DE".
    return isoCode(code).toUpper();
}

ProviderRequest DeepLProvider::build(const QString &text, const QString &from, const QString &to,
                                     const QList<QPair<QString, QString>> &) const
{
    // The text goes as an array of one string.
    QJsonObject body{{QStringLiteral("text"), QJsonArray{text}},
                     {QStringLiteral("target_lang"), languageCode(to, true)}};
    // Without source_lang the service detects the language.
    if (from != QLatin1String("auto"))
        body.insert(QStringLiteral("source_lang"), languageCode(from, false));
    ProviderRequest call = jsonPost(m_Url, QJsonDocument(body).toJson(QJsonDocument::Compact));
    call.request.setRawHeader("Authorization", "DeepL-Auth-Key " + m_Key.toUtf8());
    return call;
}

ProviderReply DeepLProvider::read(const ProviderAnswer &answer, const QString &text) const
{
    // A body that is not a JSON object yields an empty object, so every lookup below finds
    // nothing.
    const QJsonObject object = QJsonDocument::fromJson(answer.body).object();
    if (answer.httpStatus == 200) {
        const QJsonValue translation = object.value(QLatin1String("translations"))
                                           .toArray()
                                           .at(0)
                                           .toObject()
                                           .value(QLatin1String("text"));
        // A 200 answer without a string at translations[0].text gives a default-built reply.
        if (!translation.isString())
            return {};
        return translated(text, translation.toString());
    }
    // The service's message is capped at 300 characters.
    const QString message = object.value(QLatin1String("message")).toString().trimmed().left(300);
    const QString code = httpCode(answer.httpStatus);
    // 403 (key refused) and 456 (quota used up) are account faults. Every other status is left to
    // retryOrRefuse.
    if (answer.httpStatus == 403 || answer.httpStatus == 456)
        return failure(ProviderReply::Kind::AccountRefused, code, message);
    return retryOrRefuse(answer, code, message);
}
