#pragma once

#include "LanguageTable.h"

#include <QListWidgetItem>
#include <QString>
#include <QWidget>
#include <memory>

class LanguagePairList;
class QListWidget;

namespace Ui {
class LanguageSettingItem;
}

// The pop-up list under a caption window's language button: twelve language pairs, then the pairs
// last chosen with "Other pair…" (a chooser of any two of the twelve languages, under the rows);
// the chosen one checked and stored in the configuration. A pair the chosen translation service
// cannot translate is shown greyed, with a tooltip, and cannot be chosen.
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

    // Chooses the pair as "Other pair…" does: its row if the list has one, otherwise a new row
    // (the last five such pairs are kept in config.ini).
    void choosePair(const QString &from, const QString &to);
    // Opens the "Other pair…" chooser (modal) and chooses what it gives.
    void openOtherPairChooser();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void initList();
    ListWidgetItem *addLanguageItem(const LanguageEntry &from, const LanguageEntry &to);
    void onCurrentItemChanged(QListWidgetItem *current, QListWidgetItem *previous);
    int row(QListWidgetItem *item) const;
    // Greys the pairs the chosen translation service cannot translate.
    void updateAvailability();

    LanguagePairList *m_ListWidget;
};
