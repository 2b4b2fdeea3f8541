#pragma once

#include <QListWidgetItem>
#include <QPixmap>
#include <QPoint>
#include <QWidget>

class QLabel;
class QListWidget;

namespace Ui {
class SettingWindow;
}

// The settings dialog opened from a caption window's settings button: a menu column on the left
// and one settings page at a time on the right. Frameless, rounded, and dragged by its title strip.
// Deletes itself when closed.
class SettingWindow : public QWidget
{
    Q_OBJECT

public:
    // One menu entry: an icon and a text centred as a group, restyled when it becomes current.
    class ListWidgetItem : public QListWidgetItem
    {
    public:
        ListWidgetItem(const QString &text, const QPixmap &selectedIcon, const QPixmap &normalIcon,
                       QListWidget *list);

        // Shows the entry as the current one or as a normal one.
        void setCurrentLook(bool current);

        QWidget *m_ItemWidget = nullptr;
        QString m_Text;
        QPixmap m_SelectedIcon;
        QPixmap m_NormalIcon;
        QLabel *m_IconLabel = nullptr;
        QLabel *m_TextLabel = nullptr;
    };

    explicit SettingWindow(QWidget *parent = nullptr);
    ~SettingWindow() override;

    // Makes the service entry current, which shows the service page.
    void showServicePage();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void initMenu();
    void addMenuItem(const QString &text, const QPixmap &selectedIcon, const QPixmap &normalIcon,
                     QListWidget *list);
    void onCurrentItemChanged(QListWidgetItem *current, QListWidgetItem *previous);

    Ui::SettingWindow *ui;
    QPoint m_DragOffset{-1, -1};
};
