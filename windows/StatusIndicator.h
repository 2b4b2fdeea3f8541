#pragma once

#include "ServiceStatus.h"

#include <QWidget>

class QLabel;

// The service status in a caption window: an icon for the severity and the report's short text,
// with the whole detail in its tooltip. Follows the status as it changes. While the user needs an
// account of their own, a click on it asks for the page to enter one.
class StatusIndicator : public QWidget
{
    Q_OBJECT

public:
    enum class Showing
    {
        // In the main window's title strip: "listening" is news worth showing too.
        Always,
        // On the caption bar: only a problem is shown; while all works it takes no space.
        WhileProblem,
    };

    // status is not owned and must outlive the indicator.
    explicit StatusIndicator(ServiceStatus *status, Showing showing = Showing::Always,
                             QWidget *parent = nullptr);

    void setShowing(Showing showing);
    Showing showing() const { return m_Showing; }

    // Floating on its own over whatever lies behind a translucent window rather than in a
    // title strip: it draws a dark backdrop of its own and keeps to the size of its content.
    void setFloating(bool floating);
    bool isFloating() const { return m_Floating; }

    // Shows or hides it as the current report asks; a widget moved to another parent is hidden
    // until this is called.
    void updateVisibility();

    // The resource path of the icon for a severity.
    static QString iconPath(ServiceStatus::Severity severity);
    // Size of the icon as shown (it is drawn at twice this size).
    static constexpr int kIconSize = 16;

signals:
    // A click while the built-in placeholder account is refused.
    void sig_AccountNeededClicked();
    // The status says the recognition service does not recognise the spoken language.
    void sig_LanguageNeededClicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    ServiceStatus *m_Status;
    Showing m_Showing;
    bool m_Floating = false;
    bool m_AccountNeeded = false;
    bool m_LanguageNeeded = false;
    QLabel *m_Icon;
    QLabel *m_Text;
};
