#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class TranslationProvider;

// The language popup's "Other pair…" chooser: the spoken language and the one it is translated
// into, each from the program's twelve; a language the chosen translation service does not
// translate is shown but cannot be picked.
class OtherPairDialog : public QDialog
{
    Q_OBJECT

public:
    OtherPairDialog(const TranslationProvider &provider, const QString &from, const QString &to,
                    QWidget *parent);

    QString from() const;
    QString to() const;

private:
    QComboBox *languages(const TranslationProvider &provider, bool asTarget, const QString &current,
                         const char *name);
};
