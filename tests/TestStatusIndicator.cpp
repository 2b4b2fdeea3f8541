/*
 * Checks the StatusIndicator widget against a ServiceStatus: its text, icon and visibility for
 * each state, how clicks are routed, the reconnect countdown and the floating backdrop. Each test
 * builds a ServiceStatus, attaches indicators to it and drives the status through its setters or
 * the shared drive helper. The test then reads the result back through the label and icon helpers.
 * Data-driven tests share one state table built by addColumns and addRows.
 */
#include "ServiceStatus.h"
#include "StatusIndicator.h"
#include "StatusStates.h"
#include "TestMain.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QRegularExpression>

using namespace StatusStates;

namespace {

// A window that counts the mouse presses that reach it.
class Host : public QWidget
{
public:
    // Stays 0 when the indicator consumes a press itself, and goes up by one for each press that
    // the indicator passes on to its parent.
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        ++presses;
        // Accepting stops the press here, so only this count records it.
        event->accept();
    }
};

// The seconds of a "N 秒后…" countdown text; -1 for any other text.
int countdownSeconds(const QWidget *indicator)
{
    // The anchored pattern matches only a leading number, so any non-countdown text yields -1 and
    // the QTRY loops keep polling.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^(\\d+) 秒后")).match(textLabel(indicator)->text());
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

class TestStatusIndicator : public QObject
{
    Q_OBJECT

private slots:
    void states_data();
    void states();
    void followsChanges();
    void clickAsksForAccountOnlyWhenNeeded_data();
    void clickAsksForAccountOnlyWhenNeeded();
    void countdownCountsDown();
    void floatingDrawsItsOwnBackdrop();
    void unrecognisedLanguageAsksForALanguage();
};

void TestStatusIndicator::states_data()
{
    // The same helpers serve both data-driven tests, so the table must carry the state, problem
    // and accountNeeded columns that they fetch.
    addColumns();
    addRows();
}

void TestStatusIndicator::states()
{
    QFETCH(int, state);
    QFETCH(bool, problem);

    ServiceStatus status;
    // Host is declared after status, so it is destroyed first, and with it the child indicators
    // that hold a pointer to status.
    Host host;
    auto *always = new StatusIndicator(&status, StatusIndicator::Showing::Always, &host);
    auto *whileProblem = new StatusIndicator(&status, StatusIndicator::Showing::WhileProblem, &host);
    auto *layout = new QHBoxLayout(&host);
    layout->addWidget(always);
    layout->addWidget(whileProblem);
    host.show();

    drive(&status, State(state));
    QVERIFY(showsRow(always));
    QVERIFY(always->isVisible());
    // Only the WhileProblem indicator hides. It must be visible exactly when the row marks a
    // problem.
    QCOMPARE(whileProblem->isVisible(), problem);
    if (problem)
        QVERIFY(showsRow(whileProblem));
}

void TestStatusIndicator::followsChanges()
{
    ServiceStatus status;
    Host host;
    auto *indicator = new StatusIndicator(&status, StatusIndicator::Showing::WhileProblem, &host);
    host.show();

    status.setListening();
    QVERIFY(!indicator->isVisible());

    status.setNoMicrophone();
    QVERIFY(indicator->isVisible());
    QCOMPARE(textLabel(indicator)->text(), QStringLiteral("未找到麦克风"));
    QCOMPARE(shownIcon(indicator), expectedIcon(QStringLiteral(":/images/icon_status_warning.png")));

    status.setMicrophoneOk();
    QVERIFY(!indicator->isVisible());
    // The label is still updated while the indicator is hidden, so it is already correct when
    // shown again.
    QCOMPARE(textLabel(indicator)->text(), QStringLiteral("正在收听"));
    QCOMPARE(shownIcon(indicator), expectedIcon(QStringLiteral(":/images/icon_status_ok.png")));

    // Shown in a title strip, all-works is shown too.
    indicator->setShowing(StatusIndicator::Showing::Always);
    QVERIFY(indicator->isVisible());
}

void TestStatusIndicator::clickAsksForAccountOnlyWhenNeeded_data()
{
    addColumns();
    addRows();
}

void TestStatusIndicator::clickAsksForAccountOnlyWhenNeeded()
{
    QFETCH(int, state);
    QFETCH(bool, accountNeeded);

    ServiceStatus status;
    Host host;
    auto *indicator = new StatusIndicator(&status, StatusIndicator::Showing::Always, &host);
    // Moving the indicator places local point (5, 5) inside it at host point (15, 15), clear of
    // the host's edges.
    indicator->move(10, 10);
    host.resize(400, 100);
    host.show();
    drive(&status, State(state));
    QSignalSpy clicked(indicator, &StatusIndicator::sig_AccountNeededClicked);

    QTest::mouseClick(indicator, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCOMPARE(clicked.count(), accountNeeded ? 1 : 0);
    // Any other press goes on to the window, which may be dragged by it.
    QCOMPARE(host.presses, accountNeeded ? 0 : 1);

    // A right click never emits, so the count stays where the left click left it.
    QTest::mouseClick(indicator, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    QCOMPARE(clicked.count(), accountNeeded ? 1 : 0);
}

void TestStatusIndicator::countdownCountsDown()
{
    ServiceStatus status;
    Host host;
    auto *indicator = new StatusIndicator(&status, StatusIndicator::Showing::WhileProblem, &host);
    host.show();
    status.setListening();

    status.setReconnecting(ServiceStatus::DropReason::ConnectionRefused, 2500);
    QVERIFY(indicator->isVisible());
    // A delay of 2500 ms shows as 3 seconds, so the count is rounded up. It then steps to 2 and to
    // 1, with up to 2000 ms allowed for each step.
    QCOMPARE(textLabel(indicator)->text(), QStringLiteral("3 秒后重新连接：连接被拒绝"));
    QTRY_COMPARE_WITH_TIMEOUT(countdownSeconds(indicator), 2, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(countdownSeconds(indicator), 1, 2000);
    QCOMPARE(textLabel(indicator)->text(), QStringLiteral("1 秒后重新连接：连接被拒绝"));
}

void TestStatusIndicator::floatingDrawsItsOwnBackdrop()
{
    ServiceStatus status;
    status.setNoMicrophone();
    StatusIndicator indicator(&status, StatusIndicator::Showing::WhileProblem);
    // With a translucent background the grabbed image keeps alpha, so a transparent gap reads as
    // alpha 0.
    indicator.setAttribute(Qt::WA_TranslucentBackground);
    indicator.show();

    // In a title strip, the strip shows through between the icon and the text.
    const auto gap = [&indicator] {
        // The point lies 3 px right of the icon and at half the height, which is between the icon
        // and the text.
        return QPoint(iconLabel(&indicator)->geometry().right() + 3, indicator.height() / 2);
    };
    QCOMPARE(qAlpha(indicator.grab().toImage().pixel(gap())), 0);

    // Floating, it is readable over whatever lies behind the caption bar.
    indicator.setFloating(true);
    QCOMPARE(indicator.size(), indicator.sizeHint());
    // Floating adds an 8 px left inset before the icon.
    QCOMPARE(iconLabel(&indicator)->geometry().left(), 8);
    const QRgb backdrop = indicator.grab().toImage().pixel(gap());
    QVERIFY(qAlpha(backdrop) > 200);
    // A backdrop that is nearly opaque (alpha above 200) and dark (grey below 40) counts as the
    // floating background.
    QVERIFY(qGray(backdrop) < 40);
}

void TestStatusIndicator::unrecognisedLanguageAsksForALanguage()
{
    // The recognition service does not recognise the spoken language: a warning, and a click
    // opens the language popup (not the account page); the next connection attempt ends it.
    ServiceStatus status;
    Host host;
    auto *indicator = new StatusIndicator(&status, StatusIndicator::Showing::Always, &host);
    indicator->move(10, 10);
    host.resize(400, 100);
    host.show();
    status.setListening();
    status.setLanguageNotRecognised(QStringLiteral("ara"));
    const ServiceStatus::Report report = status.report();
    QCOMPARE(report.kind, ServiceStatus::Kind::LanguageNotRecognised);
    QCOMPARE(report.severity, ServiceStatus::Severity::Warning);
    QVERIFY(report.languageNeeded);
    QVERIFY(!report.accountNeeded);
    QVERIFY(report.detail.contains(QStringLiteral("ara")));
    QSignalSpy language(indicator, &StatusIndicator::sig_LanguageNeededClicked);
    QSignalSpy account(indicator, &StatusIndicator::sig_AccountNeededClicked);
    QTest::mouseClick(indicator, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCOMPARE(language.count(), 1);
    QCOMPARE(account.count(), 0);
    // A press that asks for a language is consumed, so it does not reach the window.
    QCOMPARE(host.presses, 0);

    status.setConnecting();
    QCOMPARE(status.report().kind, ServiceStatus::Kind::Connecting);
    QTest::mouseClick(indicator, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // Once connecting, a left click no longer asks for a language, so the count stays at 1.
    QCOMPARE(language.count(), 1);
}

TALVIK_TEST_MAIN(TestStatusIndicator)
#include "TestStatusIndicator.moc"
