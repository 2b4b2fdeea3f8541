/*
 * Pins a footer button under a list's rows: the viewport gives up a strip at the bottom, and the
 * button, parented to the list rather than its viewport, is placed over that strip on each resize,
 * so scrolling never moves it.
 */
#include "LanguagePairList.h"

#include <QPushButton>
#include <QResizeEvent>

namespace {

constexpr int kFooterHeight = 30;

} // namespace

LanguagePairList::LanguagePairList(const QString &footerText, QWidget *parent)
    : QListWidget(parent)
    , m_Footer(new QPushButton(footerText, this))
{
    m_Footer->setObjectName(QStringLiteral("btn_other_pair"));
    m_Footer->setFlat(true);
    m_Footer->setCursor(Qt::PointingHandCursor);
    m_Footer->setStyleSheet(
        QStringLiteral("QPushButton{font-size: 14px;color: #eaeaec;border: none;"
                       "border-top: 1px solid #3b424c;text-align: left;padding-left: 12px;}"
                       "QPushButton:hover{background: #353c45;}"));
    setViewportMargins(0, 0, 0, kFooterHeight);
}

void LanguagePairList::resizeEvent(QResizeEvent *event)
{
    QListWidget::resizeEvent(event);
    const QRect area = contentsRect();
    // QRect::bottom() is one short of the edge, hence the + 1: for contents at top 1 and height
    // 100, bottom() is 100 and the footer covers y 71 to 100.
    m_Footer->setGeometry(area.left(), area.bottom() + 1 - kFooterHeight, area.width(), kFooterHeight);
}
