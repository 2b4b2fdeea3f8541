/*
 * Lists the service states a caption window can show and puts a ServiceStatus into each of them by
 * calling reset() and then that state's setters. It also supplies QTest data rows that pair each
 * state with the icon, text, tooltip fragments and cursor its status indicator must show. A
 * data-driven test calls addColumns() and addRows() in its _data function, drive() with the row's
 * state, and then showsRow() on the indicator that indicator() finds in the window.
 */
#pragma once

#include "ServiceStatus.h"
#include "StatusIndicator.h"

#include <QIcon>
#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <QtTest>

// The service states a caption window shows, driven through ServiceStatus's setters, and what a
// window's status indicator shows of them.
namespace StatusStates {

// Stored as an int in the "state" column; drive() maps each value to its setters.
enum State
{
    Connecting,
    Listening,
    ReconnectingHostNotFound,
    ReconnectingClosedByService,
    RecognitionAccountRefused,
    RecognitionAccountNeeded,
    NoMicrophone,
    MicrophoneMissing,
    MicrophoneSilent,
    SoundServerMissing,
    TranslationAccountRefused,
    TranslationAccountNeeded,
    TranslationFailing,
};

// Long enough that no countdown ticks while a state is checked.
constexpr int kLongRetryMs = 90000;

// Everything works, with the user's own accounts.
inline void reset(ServiceStatus *status)
{
    // Every flag any state sets is cleared here, so a row never inherits the previous row's state,
    // e.g. a silent microphone carried into "listening".
    status->setPaused(false);
    status->setCatchingUp(false);
    status->setUsesBuiltInAccounts(false, false);
    status->setListening();
    status->setMicrophoneOk();
    status->setMicrophoneSilent(false);
    status->setTranslationOk();
}

inline void drive(ServiceStatus *status, State state)
{
    // Each state therefore starts from "all works", and only the setters of one state are in
    // effect.
    reset(status);
    using Drop = ServiceStatus::DropReason;
    switch (state) {
    case Connecting:
        status->setConnecting();
        break;
    case Listening:
        // reset() has already set listening.
        break;
    case ReconnectingHostNotFound:
        // No service code is given (0 and an empty text), so the row's tooltip checks only the
        // reason and the host message.
        status->setReconnecting(Drop::HostNotFound, kLongRetryMs, 0, QString(),
                                QStringLiteral("Host asr.talvik.invalid not found"));
        break;
    case ReconnectingClosedByService:
        status->setReconnecting(Drop::ClosedByService, kLongRetryMs, -3005,
                                QStringLiteral("audio idle too long"));
        break;
    case RecognitionAccountNeeded:
        status->setUsesBuiltInAccounts(true, false);
        // Adds the built-in-account flag to the same refusal, which turns the row into "account
        // needed" with a pointing-hand cursor.
        Q_FALLTHROUGH();
    case RecognitionAccountRefused:
        status->setRecognitionAccountRefused(-3004, QStringLiteral("invalid app key"), kLongRetryMs);
        break;
    case NoMicrophone:
        status->setNoMicrophone();
        break;
    case MicrophoneMissing:
        status->setMicrophoneMissing(QStringLiteral("USB Headset"), QStringLiteral("Built-in Audio"));
        break;
    case MicrophoneSilent:
        status->setMicrophoneSilent(true);
        break;
    case SoundServerMissing:
        status->setSoundServerMissing();
        break;
    case TranslationAccountNeeded:
        // Here the flag is set for translation only (false, true), the mirror of the recognition
        // case.
        status->setUsesBuiltInAccounts(false, true);
        status->setTranslationAccountRefused(QStringLiteral("52003"), QStringLiteral("UNAUTHORIZED USER"));
        break;
    case TranslationAccountRefused:
        status->setTranslationAccountRefused(QStringLiteral("54001"), QStringLiteral("Invalid Sign"));
        break;
    case TranslationFailing:
        status->setTranslationFailing(QStringLiteral("no answer within 10 s"));
        break;
    }
}

// Columns: state, icon (resource path), text, toolTipParts (what the tooltip must say),
// accountNeeded, problem (anything but "all works").
inline void addColumns()
{
    // The order must match the order in which each row in addRows() streams its values.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("toolTipParts");
    QTest::addColumn<bool>("accountNeeded");
    QTest::addColumn<bool>("problem");
}

inline void addRows()
{
    const QString ok = QStringLiteral(":/images/icon_status_ok.png");
    const QString info = QStringLiteral(":/images/icon_status_info.png");
    const QString warning = QStringLiteral(":/images/icon_status_warning.png");
    const QString error = QStringLiteral(":/images/icon_status_error.png");
    // Converts UTF-8 literals, since most tooltip fragments are Chinese.
    const auto parts = [](std::initializer_list<const char *> texts) {
        QStringList list;
        for (const char *text : texts)
            list << QString::fromUtf8(text);
        return list;
    };
    // Each row ends with accountNeeded and problem; only "listening" has problem false.
    QTest::newRow("connecting") << int(Connecting) << info << QStringLiteral("正在连接识别服务…")
                                << parts({"正在连接识别服务…"}) << false << true;
    QTest::newRow("listening") << int(Listening) << ok << QStringLiteral("正在收听")
                               << parts({"已连接识别服务，正在发送声音"}) << false << false;
    // "90 秒" follows from kLongRetryMs: 90000 ms / 1000 = 90 s, which stays unchanged while the
    // check runs.
    QTest::newRow("reconnecting: host not found")
        << int(ReconnectingHostNotFound) << warning << QStringLiteral("90 秒后重新连接：找不到服务器")
        << parts({"找不到服务器", "Host asr.talvik.invalid not found"}) << false << true;
    QTest::newRow("reconnecting: closed by the service")
        << int(ReconnectingClosedByService) << warning << QStringLiteral("90 秒后重新连接：服务关闭了连接")
        << parts({"服务关闭了连接", "-3005", "audio idle too long"}) << false << true;
    QTest::newRow("recognition account refused")
        << int(RecognitionAccountRefused) << error << QStringLiteral("识别服务拒绝了账号（-3004）")
        << parts({"-3004", "invalid app key", "90 秒后重试"}) << false << true;
    // Only this row and the built-in translation row expect accountNeeded, and both require "服务设置"
    // in the tooltip.
    QTest::newRow("recognition: built-in account refused")
        << int(RecognitionAccountNeeded) << error << QStringLiteral("需要识别服务账号：点击设置")
        << parts({"-3004", "invalid app key", "服务设置"}) << true << true;
    QTest::newRow("no microphone") << int(NoMicrophone) << warning << QStringLiteral("未找到麦克风")
                                   << parts({"没有可以录音的麦克风"}) << false << true;
    QTest::newRow("chosen microphone missing")
        << int(MicrophoneMissing) << warning << QStringLiteral("找不到所选麦克风")
        << parts({"USB Headset", "Built-in Audio"}) << false << true;
    QTest::newRow("microphone silent") << int(MicrophoneSilent) << warning << QStringLiteral("麦克风没有声音")
                                       << parts({"没有收到声音"}) << false << true;
    QTest::newRow("sound server missing")
        << int(SoundServerMissing) << error << QStringLiteral("音频服务未运行")
        << parts({"PulseAudio", "自动继续录音"}) << false << true;
    QTest::newRow("translation account refused")
        << int(TranslationAccountRefused) << error << QStringLiteral("翻译服务拒绝了账号（54001）")
        << parts({"54001", "Invalid Sign"}) << false << true;
    QTest::newRow("translation: built-in account refused")
        << int(TranslationAccountNeeded) << error << QStringLiteral("需要翻译服务账号：点击设置")
        << parts({"52003", "UNAUTHORIZED USER", "服务设置"}) << true << true;
    QTest::newRow("translation failing") << int(TranslationFailing) << warning << QStringLiteral("翻译失败")
                                         << parts({"no answer within 10 s"}) << false << true;
}

inline StatusIndicator *indicator(const QWidget *window)
{
    // Found by object name; null when the window has no such child.
    return window->findChild<StatusIndicator *>(QStringLiteral("status_indicator"));
}

inline QLabel *iconLabel(const QWidget *indicator)
{
    return indicator->findChild<QLabel *>(QStringLiteral("status_icon"));
}

inline QLabel *textLabel(const QWidget *indicator)
{
    return indicator->findChild<QLabel *>(QStringLiteral("status_text"));
}

// The icon as shown, and as the given resource shows at the indicator's size.
inline QImage shownIcon(const QWidget *indicator)
{
    // The label's pixmap is taken as a value and converted to an image, so the comparison is pixel
    // by pixel.
    return iconLabel(indicator)->pixmap(Qt::ReturnByValue).toImage();
}

inline QImage expectedIcon(const QString &path)
{
    return QIcon(path).pixmap(StatusIndicator::kIconSize, StatusIndicator::kIconSize).toImage();
}

// Checks what the indicator shows of the current test row; returns false (after a failed check).
inline bool showsRow(const QWidget *indicator)
{
    // Needs the columns of addColumns(); "state" and "problem" are not used here.
    QFETCH(QString, icon);
    QFETCH(QString, text);
    QFETCH(QStringList, toolTipParts);
    QFETCH(bool, accountNeeded);
    // QVERIFY and QCOMPARE return from the enclosing function on failure, so the lambda gives them
    // a void function to leave while showsRow() can still return a bool.
    [&] {
        QVERIFY(!shownIcon(indicator).isNull());
        QCOMPARE(shownIcon(indicator), expectedIcon(icon));
        QCOMPARE(textLabel(indicator)->text(), text);
        for (const QString &part : toolTipParts)
            QVERIFY2(indicator->toolTip().contains(part), qUtf8Printable(indicator->toolTip()));
        // A pointing hand appears exactly for the rows that need an account, and the plain arrow
        // appears for every other row.
        QCOMPARE(indicator->cursor().shape(), accountNeeded ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }();
    // This reflects the whole current test function, so it is also false if an earlier check in
    // the same test already failed.
    return !QTest::currentTestFailed();
}

} // namespace StatusStates
