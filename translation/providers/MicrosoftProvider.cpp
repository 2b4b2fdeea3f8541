/*
 * Builds Microsoft Translator v3 requests and reads the answers. The constructor appends
 * "/translate" to the configured URL. build puts the API version and the languages in the query
 * and posts a JSON array of one text. It adds the key header, plus the region header when a region
 * is set. read takes the first translation from a 200 answer and maps 401 and 403 to account
 * faults.
 */
#include "MicrosoftProvider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

MicrosoftProvider::MicrosoftProvider(const ServiceSettings &settings)
    : m_Url(settings.microsoftUrl)
    , m_Key(settings.microsoftKey)
    , m_Region(settings.microsoftRegion)
{
    // Trailing slashes are stripped so the paths join cleanly: "/" becomes "/translate".
    QString path = m_Url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    m_Url.setPath(path + QStringLiteral("/translate"));
}

QString MicrosoftProvider::id() const
{
    return QStringLiteral("microsoft");
}

QString MicrosoftProvider::languageCode(const QString &code, bool asTarget) const
{
    // "auto" is valid only as a source. As a target it maps to an empty code.
    if (code == QLatin1String("auto"))
        return asTarget ? QString() : code;
    // Plain "zh" is refused: Chinese is named by its script.
    if (code == QLatin1String("zh"))
        return QStringLiteral("zh-Hans");
    return isoCode(code);
}

ProviderRequest MicrosoftProvider::build(const QString &text, const QString &from, const QString &to,
                                         const QList<QPair<QString, QString>> &) const
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("api-version"), QStringLiteral("3.0"));
    // Without "from" the service detects the language.
    if (from != QLatin1String("auto"))
        query.addQueryItem(QStringLiteral("from"), languageCode(from, false));
    // The target is always sent. The source is sent only when it is not "auto".
    query.addQueryItem(QStringLiteral("to"), languageCode(to, true));
    QUrl url = m_Url;
    url.setQuery(query);
    // The body is an array of one object holding the text under "Text".
    const QJsonArray body{QJsonObject{{QStringLiteral("Text"), text}}};
    ProviderRequest call = jsonPost(url, QJsonDocument(body).toJson(QJsonDocument::Compact));
    call.request.setRawHeader("Ocp-Apim-Subscription-Key", m_Key.toUtf8());
    // The region header is sent only when a region is set.
    if (!m_Region.isEmpty())
        call.request.setRawHeader("Ocp-Apim-Subscription-Region", m_Region.toUtf8());
    return call;
}

ProviderReply MicrosoftProvider::read(const ProviderAnswer &answer, const QString &text) const
{
    const QJsonDocument document = QJsonDocument::fromJson(answer.body);
    if (answer.httpStatus == 200) {
        // The text is read from [0].translations[0].text. Anything else in the answer is ignored.
        const QJsonValue translation = document.array()
                                           .at(0)
                                           .toObject()
                                           .value(QLatin1String("translations"))
                                           .toArray()
                                           .at(0)
                                           .toObject()
                                           .value(QLatin1String("text"));
        if (!translation.isString())
            return {};
        return translated(text, translation.toString());
    }
    const QJsonObject error = document.object().value(QLatin1String("error")).toObject();
    const QJsonValue number = error.value(QLatin1String("code"));
    // A numeric error code is written as an integer, so 401000 gives "401000" rather than
    // "401000.0". Without a numeric code, the HTTP status is used through httpCode.
    const QString code =
        number.isDouble() ? QString::number(qint64(number.toDouble())) : httpCode(answer.httpStatus);
    const QString message = error.value(QLatin1String("message")).toString().trimmed().left(300);
    // 401 and 403 are account faults. Other statuses go to retryOrRefuse.
    if (answer.httpStatus == 401 || answer.httpStatus == 403)
        return failure(ProviderReply::Kind::AccountRefused, code, message);
    return retryOrRefuse(answer, code, message);
}
