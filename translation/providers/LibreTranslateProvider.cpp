/*
 * Builds LibreTranslate requests against the configured base URL plus "/translate" and reads the
 * answers. build posts a JSON body through the base jsonPost. read takes translatedText from a 200
 * answer, treats 403 as an account refusal and leaves other statuses to retryOrRefuse.
 */
#include "LibreTranslateProvider.h"

#include <QJsonDocument>
#include <QJsonObject>

LibreTranslateProvider::LibreTranslateProvider(const ServiceSettings &settings)
    : m_Url(settings.libretranslateUrl)
    , m_Key(settings.libretranslateKey)
{
    QString path = m_Url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    m_Url.setPath(path + QStringLiteral("/translate"));
}

QString LibreTranslateProvider::id() const
{
    return QStringLiteral("libretranslate");
}

QString LibreTranslateProvider::languageCode(const QString &code, bool asTarget) const
{
    if (code == QLatin1String("auto"))
        return asTarget ? QString() : code;
    return isoCode(code);
}

ProviderRequest LibreTranslateProvider::build(const QString &text, const QString &from, const QString &to,
                                              const QList<QPair<QString, QString>> &) const
{
    // Unlike the other services here, source is always sent: "auto" is passed on as "auto".
    QJsonObject body{{QStringLiteral("q"), text},
                     {QStringLiteral("source"), languageCode(from, false)},
                     {QStringLiteral("target"), languageCode(to, true)},
                     {QStringLiteral("format"), QStringLiteral("text")}};
    // api_key is sent only when a key is set.
    if (!m_Key.isEmpty())
        body.insert(QStringLiteral("api_key"), m_Key);
    return jsonPost(m_Url, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

ProviderReply LibreTranslateProvider::read(const ProviderAnswer &answer, const QString &text) const
{
    const QJsonObject object = QJsonDocument::fromJson(answer.body).object();
    if (answer.httpStatus == 200) {
        const QJsonValue translation = object.value(QLatin1String("translatedText"));
        // A 200 answer without a string translatedText gives a default-built reply.
        if (!translation.isString())
            return {};
        return translated(text, translation.toString());
    }
    // The fault text comes from the "error" field and is capped at 300 characters.
    const QString message = object.value(QLatin1String("error")).toString().trimmed().left(300);
    const QString code = httpCode(answer.httpStatus);
    if (answer.httpStatus == 403)
        return failure(ProviderReply::Kind::AccountRefused, code, message);
    return retryOrRefuse(answer, code, message);
}
