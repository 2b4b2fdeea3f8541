#pragma once

#include "ServiceSettings.h"

#include <QString>
#include <QVector>
#include <QWidget>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

// The recognition half of the Service page: which service recognises speech, and the fields of
// the providers other than the first (a Vosk server's address; Deepgram's key, model and
// address), each provider's fields shown only while it is chosen, each with its Test button.
// The first service's fields stay on the page, which shows them while that service is chosen.
class RecognitionServiceFields : public QWidget
{
    Q_OBJECT

public:
    explicit RecognitionServiceFields(QWidget *parent = nullptr);

    void showValues(const ServiceSettings &values);
    // Writes the choice and the chosen provider's fields (the others' too, as typed) into values.
    void applyTo(ServiceSettings *values) const;
    ServiceSettings::Recognizer provider() const;
    void setKeysShown(bool shown);

    // One field and whether what it holds is usable; only the chosen provider's fields are listed.
    struct Check
    {
        QWidget *field;
        bool ok;
        QString problem;
    };
    QVector<Check> checks() const;

    // Where the chosen provider's test reports (null for the first service: the page has its own).
    QLabel *resultLabel() const;

signals:
    void sig_ProviderChanged();
    // A field was edited.
    void sig_Edited();
    // The chosen provider's Test button was clicked.
    void sig_TestRequested();

private:
    void showProviderFields();
    QLineEdit *addField(QFormLayout *form, const QString &label, const QString &objectName);
    QLabel *addTestRow(QFormLayout *form, const QString &objectName);

    QComboBox *m_Provider = nullptr;
    QWidget *m_VoskFields = nullptr;
    QLineEdit *m_VoskUrl = nullptr;
    QLabel *m_VoskResult = nullptr;
    QWidget *m_DeepgramFields = nullptr;
    QLineEdit *m_DeepgramKey = nullptr;
    QLineEdit *m_DeepgramModel = nullptr;
    QLineEdit *m_DeepgramUrl = nullptr;
    QLabel *m_DeepgramResult = nullptr;
};
