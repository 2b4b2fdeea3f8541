/*
 * Builds the modal chooser for the language pair: a form with one combo box for the spoken
 * language and one for the target, each listing every entry of languageTable() by name with its
 * code as item data. Languages the provider gives no code for in that role are greyed, get a
 * tooltip and cannot be picked. from() and to() find the combos by the object names that
 * languages() sets, so those names must stay in step. A check run on every index change keeps OK
 * disabled while both combos hold the same code.
 */
#include "OtherPairDialog.h"

#include "LanguageTable.h"
#include "TranslationProvider.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

OtherPairDialog::OtherPairDialog(const TranslationProvider &provider, const QString &from, const QString &to,
                                 QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("otherPairDialog"));
    setWindowTitle(tr("选择语言对"));
    setMinimumWidth(320);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(tr("说的语言"), languages(provider, false, from, "combo_from"));
    form->addRow(tr("翻译成"), languages(provider, true, to, "combo_to"));
    layout->addLayout(form);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *ok = new QPushButton(tr("确定"), this);
    ok->setObjectName(QStringLiteral("btn_ok"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(tr("取消"), this);
    cancel->setObjectName(QStringLiteral("btn_cancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A language cannot be translated into itself.
    const auto check = [this, ok] {
        ok->setEnabled(this->from() != this->to());
    };
    // Both combos are children of the dialog by now, so the check runs after either one changes.
    for (QComboBox *combo : findChildren<QComboBox *>())
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, check);
    // Run once by hand so OK already matches the preselected pair, for example disabled when both
    // combos start on the same code.
    check();
}

// asTarget picks which role is asked of the provider. The item data is the entry's first field
// (the code) and the text is its second field.
QComboBox *OtherPairDialog::languages(const TranslationProvider &provider, bool asTarget,
                                      const QString &current, const char *name)
{
    auto *combo = new QComboBox(this);
    combo->setObjectName(QLatin1String(name));
    // A QComboBox's default model is a QStandardItemModel, so its row i is the combo's item i.
    auto *model = qobject_cast<QStandardItemModel *>(combo->model());
    int firstAvailable = -1;
    for (const LanguageEntry &language : languageTable()) {
        combo->addItem(language.second, language.first);
        if (provider.languageCode(language.first, asTarget).isEmpty()) {
            QStandardItem *item = model->item(combo->count() - 1);
            item->setEnabled(false);
            item->setToolTip(tr("所选的翻译服务不翻译这一语言"));
        } else if (firstAvailable < 0) {
            firstAvailable = combo->count() - 1;
        }
    }
    const int index = combo->findData(current);
    // Keeps current only if it is listed and enabled; otherwise the first enabled row, or row 0
    // when none is. Example: current found at 3 but greyed, first enabled at 1, gives 1.
    combo->setCurrentIndex(index >= 0 && model->item(index)->isEnabled() ? index : qMax(0, firstAvailable));
    return combo;
}

QString OtherPairDialog::from() const
{
    return findChild<QComboBox *>(QStringLiteral("combo_from"))->currentData().toString();
}

QString OtherPairDialog::to() const
{
    return findChild<QComboBox *>(QStringLiteral("combo_to"))->currentData().toString();
}
