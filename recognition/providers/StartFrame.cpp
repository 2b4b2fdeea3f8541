#include "StartFrame.h"

namespace {

const QString kStartFrameTemplate = QStringLiteral(
    "{\"type\":\"START\",\"data\":{\"appid\":%1,\"appkey\":\"%2\", \"dev_pid\": 15372,\"cuid\": \"cuid-1\","
    "\"format\":\"pcm\",\"sample\":16000}}");

QString fill(qint64 appId, const QString &appKey)
{
    // One arg() call: a "%1" or "%2" inside the key is not replaced again.
    return kStartFrameTemplate.arg(QString::number(appId), appKey);
}

} // namespace

namespace StartFrame {

QString text(qint64 appId, const QString &appKey)
{
    return fill(appId, appKey);
}

QString forLog(qint64 appId, const QString &appKey)
{
    // A very short key would show whole.
    const QString shown = appKey.size() > 4 ? appKey.left(2) : QString();
    return fill(appId, shown + QStringLiteral("***"));
}

} // namespace StartFrame
