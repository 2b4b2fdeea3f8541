/*
 * Keeps the latest state of the recognition connection, the microphone, the translation service,
 * transcript saving and pause, and turns it into the one Report the user sees. Each set... method
 * stores its fields and, when something changed, calls changed(). changed() starts or stops a
 * one-second countdown timer for a pending retry, logs each new Report kind once and emits
 * sig_Changed. report() picks a Report by priority, handing over to connectionReport(),
 * microphoneReport(), translationReport() or queueReport(). Retry seconds come from m_RetryInMs
 * and an elapsed timer armed when the retry was scheduled.
 */
#include "ServiceStatus.h"

#include "Logging.h"
#include "ServiceErrors.h"

#include <QTimer>

ServiceStatus::ServiceStatus(QObject *parent)
    : QObject(parent)
    , m_CountdownTimer(new QTimer(this))
{
    m_CountdownTimer->setInterval(1000);
    // Ticks only to refresh the countdown in the text. The tick that finds no seconds left stops
    // the timer but still emits once, so the text shows the final value.
    connect(m_CountdownTimer, &QTimer::timeout, this, [this] {
        if (secondsToRetry() <= 0)
            m_CountdownTimer->stop();
        emit sig_Changed();
    });
}

ServiceStatus::Report ServiceStatus::report() const
{
    // The most important first: while paused nothing else goes on; without the recognition
    // connection nothing else matters, and without a microphone there is nothing to translate.
    if (m_Paused) {
        Report r;
        r.kind = Kind::Paused;
        r.severity = Severity::Info;
        r.text = tr("已暂停");
        r.detail = tr("麦克风和识别服务的连接已关闭：在菜单中选择“暂停收听”继续");
        return r;
    }
    // Connecting and Listening are not caught here; they are shown only when nothing further down
    // has anything to say.
    if (m_Connection == Connection::Refused || m_Connection == Connection::Reconnecting ||
        m_Connection == Connection::LanguageNotRecognised)
        return connectionReport();
    if (m_Microphone != Microphone::Ok)
        return microphoneReport();
    if (m_Translation == Translation::Refused)
        return translationReport();
    // Silence ranks below an account refusal but above a translation failure. It is reached only
    // when m_Microphone is Ok, so microphoneReport() then ends in its silent case.
    if (m_MicrophoneSilent)
        return microphoneReport();
    if (m_Translation == Translation::Failing)
        return translationReport();
    if (!m_TranscriptSaving) {
        Report r;
        r.kind = Kind::TranscriptNotSaved;
        r.severity = Severity::Warning;
        r.text = tr("字幕记录未保存");
        r.detail = m_TranscriptProblem + QLatin1Char('\n') + tr("字幕仍然显示；记录在能写入时补存");
        return r;
    }
    if (m_CatchingUp && (m_Connection == Connection::Listening || m_Connection == Connection::Connecting)) {
        Report r;
        r.kind = Kind::CatchingUp;
        r.severity = Severity::Info;
        r.text = tr("正在补传");
        r.detail = tr("正在把连接中断期间录下的声音补传给识别服务");
        return r;
    }
    // The backlog report needs a live connection, plus either a slowdown or more than
    // kShownBacklog waiting sentences; otherwise the plain connection report ends the chain.
    if (m_Connection == Connection::Listening &&
        (m_TranslationSlowed || m_TranslationsWaiting > kShownBacklog))
        return queueReport();
    return connectionReport();
}

ServiceStatus::Report ServiceStatus::connectionReport() const
{
    Report r;
    switch (m_Connection) {
    case Connection::Connecting:
        r.kind = Kind::Connecting;
        r.severity = Severity::Info;
        r.text = tr("正在连接识别服务…");
        r.detail = r.text;
        break;
    case Connection::Listening:
        r.kind = Kind::Listening;
        r.severity = Severity::Ok;
        r.text = tr("正在收听");
        r.detail = tr("已连接识别服务，正在发送声音");
        break;
    case Connection::Reconnecting: {
        r.kind = Kind::Reconnecting;
        r.severity = Severity::Warning;
        QString why;
        switch (m_DropReason) {
        case DropReason::HostNotFound:
            why = tr("找不到服务器");
            break;
        case DropReason::ConnectionRefused:
            why = tr("连接被拒绝");
            break;
        case DropReason::CertificateNotTrusted:
            why = tr("证书不受信任");
            break;
        case DropReason::HandshakeTimedOut:
            why = tr("握手超时");
            break;
        case DropReason::WentSilent:
            why = tr("连接无响应");
            break;
        case DropReason::ClosedByService:
            why = tr("服务关闭了连接");
            break;
        case DropReason::NetworkError:
            why = tr("网络错误");
            break;
        }
        // secondsToRetry() is read at the moment of the call, which is why the countdown timer
        // emits each second.
        r.text = tr("%1 秒后重新连接：%2").arg(secondsToRetry()).arg(why);
        // The reason comes first, then the service's own error when errNo is non-zero, then any
        // extra text, one per line.
        QStringList detail{why};
        if (m_ErrNo != 0)
            detail << ServiceErrors::recognitionError(m_ErrNo, m_ErrMsg);
        if (!m_ErrorText.isEmpty())
            detail << m_ErrorText;
        r.detail = detail.join(QLatin1Char('\n'));
        break;
    }
    case Connection::LanguageNotRecognised:
        r.kind = Kind::LanguageNotRecognised;
        r.severity = Severity::Warning;
        r.languageNeeded = true;
        r.text = tr("识别服务不识别所选语言：点击选择");
        r.detail = tr("所选的识别服务不识别源语言“%1”，没有发送声音：请选择它能识别的语言，或换一个识别服务")
                       .arg(m_UnrecognisedLanguage);
        break;
    case Connection::Refused:
        r.kind = Kind::RecognitionAccountRefused;
        r.severity = Severity::Error;
        // A refusal becomes a request for an account only while the built-in placeholder account
        // is in use; with the user's own account the error number is shown instead.
        r.accountNeeded = m_BuiltInRecognitionAccount;
        r.text =
            r.accountNeeded ? tr("需要识别服务账号：点击设置") : tr("识别服务拒绝了账号（%1）").arg(m_ErrNo);
        r.detail = ServiceErrors::recognitionError(m_ErrNo, m_ErrMsg) + QLatin1Char('\n') +
                   tr("%1 秒后重试").arg(secondsToRetry());
        // The first run: the choice is the user's own account, or a Vosk server of their own.
        if (r.accountNeeded)
            r.detail += QLatin1Char('\n') +
                        tr("内置账号只是示例：请在“服务设置”中使用您自己的账号，或本机上的 Vosk 服务器");
        break;
    }
    return r;
}

ServiceStatus::Report ServiceStatus::microphoneReport() const
{
    Report r;
    r.severity = Severity::Warning;
    switch (m_Microphone) {
    case Microphone::None:
        r.kind = Kind::NoMicrophone;
        r.text = tr("未找到麦克风");
        r.detail = tr("没有可以录音的麦克风：请接上一个麦克风");
        return r;
    case Microphone::Missing:
        r.kind = Kind::MicrophoneMissing;
        r.text = tr("找不到所选麦克风");
        // With no substitute device, the detail names only the chosen one.
        r.detail = m_UsedMicrophone.isEmpty()
                       ? tr("“%1”不可用").arg(m_ChosenMicrophone)
                       : tr("“%1”不可用，正在使用“%2”").arg(m_ChosenMicrophone, m_UsedMicrophone);
        return r;
    case Microphone::ServerMissing:
        r.kind = Kind::SoundServerMissing;
        r.severity = Severity::Error;
        r.text = tr("音频服务未运行");
        r.detail = tr("声音服务器（PulseAudio）没有运行，无法录音：它恢复运行后会自动继续录音");
        return r;
    case Microphone::Ok:
        break;
    }
    r.kind = Kind::MicrophoneSilent;
    r.text = tr("麦克风没有声音");
    // Integer division gives the silence timeout in whole seconds; a timeout of 10500 ms would
    // show as 10.
    r.detail = tr("%1 秒内没有收到声音：请检查麦克风是否静音").arg(kMicrophoneSilenceTimeoutMs / 1000);
    return r;
}

ServiceStatus::Report ServiceStatus::translationReport() const
{
    Report r;
    if (m_Translation == Translation::Refused) {
        r.kind = Kind::TranslationAccountRefused;
        r.severity = Severity::Error;
        r.accountNeeded = m_BuiltInTranslationAccount;
        r.text = r.accountNeeded ? tr("需要翻译服务账号：点击设置")
                                 : tr("翻译服务拒绝了账号（%1）").arg(m_TranslationCode);
        r.detail = m_TranslationDetail;
        if (r.accountNeeded)
            r.detail += QLatin1Char('\n') + tr("内置账号只是示例：请在“服务设置”中填写您自己的账号");
        return r;
    }
    r.kind = Kind::TranslationFailing;
    r.severity = Severity::Warning;
    r.text = tr("翻译失败");
    r.detail = m_TranslationDetail;
    return r;
}

ServiceStatus::Report ServiceStatus::queueReport() const
{
    Report r;
    // Passing the count as the third argument lets translations choose plural forms. When slowed,
    // this backlog line is kept after the slowdown notice.
    r.detail = tr("%n 句等待翻译", nullptr, m_TranslationsWaiting);
    if (m_TranslationSlowed) {
        r.kind = Kind::TranslationSlowed;
        r.severity = Severity::Warning;
        r.text = tr("翻译服务正在限速");
        r.detail = tr("翻译服务要求减少请求：一分钟内请求速度减半") + QLatin1Char('\n') + r.detail;
        return r;
    }
    r.kind = Kind::TranslationBehind;
    r.severity = Severity::Info;
    r.text = tr("翻译落后 %n 句", nullptr, m_TranslationsWaiting);
    return r;
}

void ServiceStatus::setTranscriptSaving(bool saving, const QString &problem)
{
    // Nothing is emitted when neither the flag nor the problem text changed.
    if (saving == m_TranscriptSaving && problem == m_TranscriptProblem)
        return;
    m_TranscriptSaving = saving;
    m_TranscriptProblem = problem;
    changed();
}

void ServiceStatus::setTranslationQueue(int waiting, bool slowedDown)
{
    // Only the slowdown while sentences wait, and the backlog once it shows, are news.
    const bool slowed = slowedDown && waiting > 0;
    // A slowdown with nothing waiting is not news, so slowed is false then.
    const bool shownBefore = m_TranslationsWaiting > kShownBacklog;
    const bool shownNow = waiting > kShownBacklog;
    // The count matters only above kShownBacklog. While the backlog is shown, each new count
    // emits; below it, counts change quietly; crossing the line in either direction emits once.
    const bool changedShown = shownBefore != shownNow || (shownNow && waiting != m_TranslationsWaiting);
    // Stored even when nothing is emitted, so the next report shows the current number.
    m_TranslationsWaiting = waiting;
    if (slowed == m_TranslationSlowed && !changedShown)
        return;
    m_TranslationSlowed = slowed;
    changed();
}

int ServiceStatus::secondsToRetry() const
{
    const qint64 left = m_RetryInMs - m_SinceRetryArmed.elapsed();
    // Rounds up, so 1500 ms left shows as 2 s and 1 ms as 1 s, and a passed deadline gives 0. With
    // m_RetryInMs at 0, as setConnecting, setLanguageNotRecognised and setPaused leave it, the
    // result is 0 at once.
    return left <= 0 ? 0 : int((left + 999) / 1000);
}

void ServiceStatus::changed()
{
    // The timer runs only while a retry is pending and the service is not paused. It stops once
    // secondsToRetry() reaches 0 or the state leaves Reconnecting and Refused.
    const bool counting =
        !m_Paused && (m_Connection == Connection::Reconnecting || m_Connection == Connection::Refused);
    if (counting && secondsToRetry() > 0) {
        if (!m_CountdownTimer->isActive())
            m_CountdownTimer->start();
    } else {
        m_CountdownTimer->stop();
    }
    // What the user is told, once per change of kind, so that a run can be followed from outside.
    const Report now = report();
    // m_LoggedKind suppresses repeats, so backlog or detail changes that keep the same kind log
    // nothing.
    if (now.kind != m_LoggedKind) {
        m_LoggedKind = now.kind;
        qCInfo(lcRecognition).noquote() << "status:" << now.kind << now.text;
    }
    emit sig_Changed();
}

void ServiceStatus::setConnecting()
{
    // An attempt after a drop keeps telling why the last one failed until it succeeds.
    if (m_Connection == Connection::Reconnecting || m_Connection == Connection::Refused) {
        m_RetryInMs = 0;
        changed();
        return;
    }
    m_Connection = Connection::Connecting;
    changed();
}

void ServiceStatus::setListening()
{
    m_Connection = Connection::Listening;
    // Clears the recognition errors but not m_DropReason, which is read only in the Reconnecting
    // case and is always set anew by setReconnecting.
    m_ErrNo = 0;
    m_ErrMsg.clear();
    m_ErrorText.clear();
    changed();
}

void ServiceStatus::setReconnecting(DropReason reason, int retryInMs, int errNo, const QString &errMsg,
                                    const QString &errorText)
{
    m_Connection = Connection::Reconnecting;
    m_DropReason = reason;
    m_ErrNo = errNo;
    m_ErrMsg = errMsg;
    m_ErrorText = errorText;
    m_RetryInMs = retryInMs;
    // Restarts the elapsed clock, so the countdown is measured from this call and not from an
    // earlier drop.
    m_SinceRetryArmed.start();
    changed();
}

void ServiceStatus::setRecognitionAccountRefused(int errNo, const QString &errMsg, int retryInMs)
{
    m_Connection = Connection::Refused;
    m_ErrNo = errNo;
    m_ErrMsg = errMsg;
    m_ErrorText.clear();
    m_RetryInMs = retryInMs;
    m_SinceRetryArmed.start();
    changed();
}

void ServiceStatus::setLanguageNotRecognised(const QString &language)
{
    m_Connection = Connection::LanguageNotRecognised;
    m_UnrecognisedLanguage = language;
    // No retry is pending for an unsupported language, so no countdown runs.
    m_RetryInMs = 0;
    changed();
}

void ServiceStatus::setCatchingUp(bool catchingUp)
{
    if (m_CatchingUp == catchingUp)
        return;
    m_CatchingUp = catchingUp;
    changed();
}

void ServiceStatus::setMicrophoneOk()
{
    // Returns early so a repeated Ok does not emit; the silence flag is left as it is.
    if (m_Microphone == Microphone::Ok)
        return;
    m_Microphone = Microphone::Ok;
    changed();
}

void ServiceStatus::setNoMicrophone()
{
    m_Microphone = Microphone::None;
    // Silence means nothing without a device, so it is cleared here and in setSoundServerMissing.
    // setMicrophoneMissing leaves it, but report() shows the missing device before any silence.
    m_MicrophoneSilent = false;
    changed();
}

void ServiceStatus::setMicrophoneMissing(const QString &chosen, const QString &usedInstead)
{
    m_Microphone = Microphone::Missing;
    m_ChosenMicrophone = chosen;
    m_UsedMicrophone = usedInstead;
    changed();
}

void ServiceStatus::setSoundServerMissing()
{
    if (m_Microphone == Microphone::ServerMissing)
        return;
    m_Microphone = Microphone::ServerMissing;
    m_MicrophoneSilent = false;
    changed();
}

void ServiceStatus::setMicrophoneSilent(bool silent)
{
    if (m_MicrophoneSilent == silent)
        return;
    m_MicrophoneSilent = silent;
    changed();
}

void ServiceStatus::setTranslationOk()
{
    if (m_Translation == Translation::Ok)
        return;
    m_Translation = Translation::Ok;
    m_TranslationCode.clear();
    m_TranslationDetail.clear();
    changed();
}

void ServiceStatus::setTranslationAccountRefused(const QString &code, const QString &errorMsg)
{
    m_Translation = Translation::Refused;
    m_TranslationCode = code;
    // The words are built now from the code and message; m_TranslationCode is kept for the short
    // text.
    m_TranslationDetail = ServiceErrors::translationError(code, errorMsg);
    changed();
}

void ServiceStatus::setTranslationFailing(const QString &detail)
{
    // An account refusal says more than a failure that follows it.
    if (m_Translation == Translation::Refused)
        return;
    m_Translation = Translation::Failing;
    m_TranslationDetail = detail;
    changed();
}

void ServiceStatus::setPaused(bool paused)
{
    if (m_Paused == paused)
        return;
    m_Paused = paused;
    // Resuming starts from a clean Connecting state with the microphone taken as Ok, since both
    // were closed while paused. Translation and transcript state carry over. Pausing changes only
    // the flag, because report() puts Paused above everything.
    if (!paused) {
        m_Connection = Connection::Connecting;
        m_ErrNo = 0;
        m_ErrMsg.clear();
        m_ErrorText.clear();
        m_RetryInMs = 0;
        m_CatchingUp = false;
        m_Microphone = Microphone::Ok;
        m_MicrophoneSilent = false;
    }
    changed();
}

void ServiceStatus::setUsesBuiltInAccounts(bool recognition, bool translation)
{
    // Both flags only decide whether a refusal is turned into a request for the user's own
    // account.
    if (m_BuiltInRecognitionAccount == recognition && m_BuiltInTranslationAccount == translation)
        return;
    m_BuiltInRecognitionAccount = recognition;
    m_BuiltInTranslationAccount = translation;
    changed();
}
