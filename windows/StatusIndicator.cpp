/*
 * Shows one ServiceStatus as an icon and a text label and follows it through sig_Changed.
 * refresh() copies each report into the labels, the tooltip and the two click flags, then calls
 * updateVisibility(). setFloating() switches between sitting in a layout and standing alone with
 * padding and a rounded backdrop that paintEvent() draws. A press is taken while a flag is set, so
 * the window does not drag, and the matching release emits the signal.
 */
#include "StatusIndicator.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {

const QString indicatorStyleSheet = QStringLiteral("QLabel{color:#eaeaec;font-size:13px;}");

// The backdrop of a floating indicator: the title strip's colour, slightly see-through.
const QColor floatingBackdrop(0x15, 0x19, 0x1d, 217);

} // namespace

StatusIndicator::StatusIndicator(ServiceStatus *status, Showing showing, QWidget *parent)
    : QWidget(parent)
    , m_Status(status)
    , m_Showing(showing)
    , m_Icon(new QLabel(this))
    , m_Text(new QLabel(this))
{
    setObjectName(QStringLiteral("status_indicator"));
    m_Icon->setObjectName(QStringLiteral("status_icon"));
    m_Text->setObjectName(QStringLiteral("status_text"));
    m_Icon->setFixedSize(kIconSize, kIconSize);
    m_Text->setTextFormat(Qt::PlainText);
    setStyleSheet(indicatorStyleSheet);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_Icon);
    layout->addWidget(m_Text);

    // The lambda calls refresh() on every change; the call below fills the widget before the first
    // change arrives.
    connect(m_Status, &ServiceStatus::sig_Changed, this, [this] { refresh(); });
    refresh();
}

void StatusIndicator::setShowing(Showing showing)
{
    m_Showing = showing;
    updateVisibility();
}

void StatusIndicator::setFloating(bool floating)
{
    if (m_Floating == floating)
        return;
    m_Floating = floating;
    // The padding leaves room for the backdrop. Only a floating indicator sizes itself, because no
    // layout does it then.
    layout()->setContentsMargins(floating ? QMargins(8, 3, 10, 3) : QMargins());
    if (m_Floating)
        adjustSize();
    update();
}

void StatusIndicator::updateVisibility()
{
    // Always shows it in every case; WhileProblem shows it only while the severity is not Ok.
    const bool problem = m_Status->report().severity != ServiceStatus::Severity::Ok;
    setVisible(m_Showing == Showing::Always || problem);
}

QString StatusIndicator::iconPath(ServiceStatus::Severity severity)
{
    switch (severity) {
    case ServiceStatus::Severity::Ok:
        return QStringLiteral(":/images/icon_status_ok.png");
    case ServiceStatus::Severity::Info:
        return QStringLiteral(":/images/icon_status_info.png");
    case ServiceStatus::Severity::Warning:
        return QStringLiteral(":/images/icon_status_warning.png");
    case ServiceStatus::Severity::Error:
        // Error, and any value not listed above, gets the error icon.
        break;
    }
    return QStringLiteral(":/images/icon_status_error.png");
}

void StatusIndicator::refresh()
{
    const ServiceStatus::Report report = m_Status->report();
    m_Icon->setPixmap(QIcon(iconPath(report.severity)).pixmap(kIconSize, kIconSize));
    m_Text->setText(report.text);
    setToolTip(report.detail);
    m_AccountNeeded = report.accountNeeded;
    m_LanguageNeeded = report.languageNeeded;
    // The hand cursor appears only while a click does something.
    if (m_AccountNeeded || m_LanguageNeeded)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    // Nothing else resizes a floating indicator, so new text would be cut off without this.
    if (m_Floating)
        adjustSize();
    updateVisibility();
}

void StatusIndicator::mousePressEvent(QMouseEvent *event)
{
    // Only a click that opens the account page is taken; otherwise the press goes on to the
    // window (the caption bar is dragged by it).
    if ((m_AccountNeeded || m_LanguageNeeded) && event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void StatusIndicator::mouseReleaseEvent(QMouseEvent *event)
{
    // The release must be inside the widget, so a press dragged off it and let go does nothing.
    // The account check comes first: with both flags set, only sig_AccountNeededClicked is
    // emitted.
    if (m_AccountNeeded && event->button() == Qt::LeftButton && rect().contains(event->pos())) {
        event->accept();
        emit sig_AccountNeededClicked();
        return;
    }
    if (m_LanguageNeeded && event->button() == Qt::LeftButton && rect().contains(event->pos())) {
        event->accept();
        emit sig_LanguageNeededClicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void StatusIndicator::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    if (!m_Floating)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(floatingBackdrop);
    // A radius of half the height gives round ends, for example height 22 with radius 11.
    const qreal radius = height() / 2.0;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}
