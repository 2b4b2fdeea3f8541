#pragma once

#include "LanguageTable.h"

#include <QListWidgetItem>
#include <QString>
#include <QWidget>

class QListWidget;

namespace Ui {
class LanguageSettingItem;
}

// The pop-up list under a caption window's language button: twelve language pairs, the chosen
// one checked and stored in the configuration.
class LanguageSettingPopup : public QWidget
{
    Q_OBJECT

public:
    // One language pair of the list, shown by its own item widget.
    class ListWidgetItem : public QListWidgetItem
    {
    public:
        ListWidgetItem(const QString &fromCode, const QString &fromName, const QString &toCode,
                       const QString &toName, QListWidget *list);
        ~ListWidgetItem() override;
        ListWidgetItem(const ListWidgetItem &) = delete;
        ListWidgetItem &operator=(const ListWidgetItem &) = delete;

        const QString m_FromCode;
        const QString m_FromName;
        const QString m_ToCode;
        const QString m_ToName;
        // A child of the list; the form's widgets are its children.
        QWidget *const m_ItemWidget;
        Ui::LanguageSettingItem *const ui;
    };

    explicit LanguageSettingPopup(QWidget *parent);
    ~LanguageSettingPopup() override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void initList();
    ListWidgetItem *addLanguageItem(const LanguageEntry &from, const LanguageEntry &to);
    void onCurrentItemChanged(QListWidgetItem *current, QListWidgetItem *previous);

    QListWidget *m_ListWidget;
};
