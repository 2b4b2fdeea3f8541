/*
 * Turns the recognition service's numeric errNo and the translation service's string codes into
 * words for the user, in the interface language. Each text is followed by the code and, when the
 * service sent one, its own message. The two is...AccountError predicates pick out the codes that
 * retrying with the same account cannot cure. The two ...Error functions build the text, and an
 * unknown code gets generic words rather than an empty string.
 */
#include "ServiceErrors.h"

#include <QCoreApplication>

namespace {

// Gives every string the "ServiceErrors" translation context, since a free function has no class
// to supply one.
QString tr(const char *text)
{
    return QCoreApplication::translate("ServiceErrors", text);
}

// The service's own message, when it sent one, follows the words.
QString withServiceMessage(const QString &words, const QString &code, const QString &message)
{
    // The message is trimmed and cut to 200 characters so a long reply cannot flood the status
    // text. For words W, code -3004 and message "  bad key " the result is "W (-3004: bad key)";
    // with an empty or all-blank message it is just "W (-3004)".
    const QString trimmed = message.trimmed().left(200);
    if (trimmed.isEmpty())
        return QStringLiteral("%1 (%2)").arg(words, code);
    return QStringLiteral("%1 (%2: %3)").arg(words, code, trimmed);
}

} // namespace

namespace ServiceErrors {

bool isRecognitionAccountError(int errNo)
{
    return errNo == -3004 || errNo == -3008;
}

QString recognitionError(int errNo, const QString &errMsg)
{
    QString words;
    switch (errNo) {
    case -3004:
        words = tr("识别服务拒绝了账号：请检查 App ID 和 App Key");
        break;
    case -3008:
        words = tr("识别服务拒绝了连接参数");
        break;
    default:
        words = tr("识别服务报告错误");
        break;
    }
    return withServiceMessage(words, QString::number(errNo), errMsg);
}

bool isTranslationAccountError(const QString &code)
{
    // Built once on the first call. The code must match exactly as passed, so "52003" counts but "
    // 52003" does not.
    static const QStringList account = {
        QStringLiteral("52003"), QStringLiteral("54001"), QStringLiteral("54004"), QStringLiteral("58000"),
        QStringLiteral("58001"), QStringLiteral("58002"), QStringLiteral("90107")};
    return account.contains(code);
}

QString translationError(const QString &code, const QString &errorMsg)
{
    QString words;
    // 52001, 52002 and 54003 get their own words but are not in the account list, so they are
    // reported without counting as an account refusal.
    if (code == QLatin1String("52001"))
        words = tr("翻译服务超时");
    else if (code == QLatin1String("52002"))
        words = tr("翻译服务系统错误");
    else if (code == QLatin1String("52003"))
        words = tr("翻译服务未授权此用户：请检查 App ID");
    else if (code == QLatin1String("54001"))
        words = tr("翻译服务签名错误：请检查密钥");
    else if (code == QLatin1String("54003"))
        words = tr("翻译请求过于频繁");
    else if (code == QLatin1String("54004"))
        words = tr("翻译账户余额不足");
    else if (code == QLatin1String("58000"))
        words = tr("翻译服务不允许本机的 IP 地址");
    else if (code == QLatin1String("58001"))
        words = tr("翻译服务不支持该语言");
    else if (code == QLatin1String("58002"))
        words = tr("翻译服务未开通");
    else if (code == QLatin1String("90107"))
        words = tr("翻译服务认证未通过");
    else
        words = tr("翻译服务报告错误");
    return withServiceMessage(words, code, errorMsg);
}

} // namespace ServiceErrors
