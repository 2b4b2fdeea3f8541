#pragma once

#include "ConfigManager.h"
#include "ServiceSettings.h"

#include <QString>
#include <QVector>
#include <QWidget>

class QLabel;
class QLineEdit;
class RecognitionProbe;
class RecognitionServiceFields;
class TranslationProbe;
class TranslationServiceFields;

namespace Ui {
class ServiceSettingWidget;
}

// The service page of the settings window: the accounts of both cloud services with the pace of
// translation requests the translation account allows, and under "Advanced" their endpoints and
// an extra CA file. Input is checked as it is typed; "Test" tries
// the values as typed on a connection of its own; nothing is stored before "Save".
class ServiceSettingWidget : public QWidget
{
    Q_OBJECT

public:
    // On the process-wide store.
    explicit ServiceSettingWidget(QWidget *parent = nullptr);
    // On any store (tests use their own).
    ServiceSettingWidget(ConfigManager *config, QWidget *parent);
    ~ServiceSettingWidget() override;

    // The values as typed; the CA file is read from disk now.
    ServiceSettings typedValues() const;
    // What is wrong with the input, for the first field that is (empty: nothing).
    QString inputProblem() const;

private:
    // Which fields a check looks at.
    enum Part
    {
        RecognitionPart = 1,
        TranslationPart = 2,
        CaPart = 4,
        PacePart = 8,
        AllParts = RecognitionPart | TranslationPart | CaPart | PacePart,
    };
    struct FieldCheck
    {
        QWidget *field;
        int part;
        bool ok;
        QString problem;
    };
    QVector<FieldCheck> checkFields() const;
    // The first problem among the fields of `parts` (a combination of Part), in the order shown.
    QString problemOf(int parts) const;
    void showValues(const ServiceSettings &values);
    void validate();
    void setMarked(QWidget *field, bool invalid, const QString &problem);
    void testRecognition();
    void testTranslation();
    void showTestResult(QLabel *label, bool works, const QString &message);
    void save(ConfigManager::SecretPlace place);
    void onSaved(ConfigManager::SaveResult result, const QString &message);
    void showMessage(const QString &message, bool error);
    void browseCaFile();
    QString caBaseFolder() const;
    // The first translation service's rows are shown only while it is the one chosen.
    void showTranslationProvider(const QString &provider);

    Ui::ServiceSettingWidget *ui;
    ConfigManager *m_Config = nullptr;
    RecognitionProbe *m_RecognitionProbe = nullptr;
    TranslationProbe *m_TranslationProbe = nullptr;
    // The choice of translation service and the other services' fields.
    TranslationServiceFields *m_TranslationFields = nullptr;
    // A save of this page is under way; its outcome comes with sig_ServiceSettingsSaved.
    bool m_Saving = false;

    // The recognition provider's choice and the fields of the providers other than the first,
    // where the recognition rows are; the first service's rows show only while it is chosen.
    // Makes the page as wide as the rows of the chosen services need.
    void fitWidth();
    void showRecognitionRows();
    void testOtherRecognizer();
    RecognitionServiceFields *m_RecognitionFields = nullptr;
    // Where the running recognition test reports.
    QLabel *m_RecognitionResultLabel = nullptr;
};
