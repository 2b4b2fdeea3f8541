#pragma once

#include <QListWidget>

class QPushButton;

// The language popup's list of pairs, with a button under its rows that stays in view however the
// rows scroll ("Other pair…").
class LanguagePairList : public QListWidget
{
    Q_OBJECT

public:
    explicit LanguagePairList(const QString &footerText, QWidget *parent);

    QPushButton *footer() const { return m_Footer; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QPushButton *m_Footer;
};
