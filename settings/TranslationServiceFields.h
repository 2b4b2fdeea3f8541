#pragma once

#include "ServiceSettings.h"

#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TranslationProbe;

// The translation part of the service page: which translation service to use and, for each one
// other than the first, its own fields (address, key, and the model and context of a chat service
// or the region of Microsoft's), of which only the chosen service's are shown, each with a Test
// button that translates "你好，世界" into the current pair's target with the values as typed.
// The first service's fields stay on the page itself.
class TranslationServiceFields : public QWidget
{
    Q_OBJECT

public:
    explicit TranslationServiceFields(QWidget *parent = nullptr);
    ~TranslationServiceFields() override;

    void showValues(const ServiceSettings &values);
    // Puts the chosen service and every service's fields into `values`.
    void applyTo(ServiceSettings *values) const;
    QString provider() const;
    // What is wrong with the chosen service's fields (empty: nothing).
    QString inputProblem() const;
    // Where a test gets the page's other values from (the CA file among them), and the language
    // a test translates into.
    void setValuesSource(std::function<ServiceSettings()> source) { m_Source = std::move(source); }
    void setTestTarget(const QString &to) { m_TestTarget = to; }

    // The service's name as the choice shows it.
    static QString displayName(const QString &provider);

signals:
    void sig_ProviderChanged(const QString &provider);
    // A field was edited.
    void sig_Edited();

private:
    struct Fields
    {
        QWidget *box = nullptr;
        QLineEdit *url = nullptr;
        QLineEdit *key = nullptr;
        QLineEdit *model = nullptr;
        QSpinBox *context = nullptr;
        QLineEdit *region = nullptr;
        QPushButton *test = nullptr;
        QLabel *result = nullptr;
    };
    Fields addFields(const QString &provider);
    void showChosen();
    void test();

    QComboBox *m_Choice = nullptr;
    QMap<QString, Fields> m_Fields;
    TranslationProbe *m_Probe = nullptr;
    QString m_TestTarget = QStringLiteral("en");
    std::function<ServiceSettings()> m_Source;
};
