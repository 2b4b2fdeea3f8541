#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>

struct ServiceSettings;

// What one reply of the translation service says.
struct TranslationReply
{
    enum class Kind
    {
        // One or more segments, each a source text and its translation.
        Translated,
        // The service refused the request: its "error_code" and "error_msg".
        ServiceError,
        // Not JSON, not an object, or no usable "trans_result".
        Unusable,
    };

    Kind kind = Kind::Unusable;
    // (source, translation) in the reply's order.
    QList<QPair<QString, QString>> segments;
    QString errorCode;
    QString errorMsg;
};

// The translation service's signed GET: one sentence and a language pair out, the reply read back.
namespace TranslationRequest {

// The request for `text` from `from` to `to`, signed with the settings' app id and secret key,
// with salt as the signature's salt. The caller sets the TLS configuration (building one reads the
// system's CA bundle).
QNetworkRequest build(const ServiceSettings &service, const QString &text, const QString &from,
                      const QString &to, const QString &salt);
TranslationReply parse(const QByteArray &body);

} // namespace TranslationRequest
