/*
 * Builds the recognition service part of the settings page: a provider choice above one panel of
 * fields for Vosk and one for Deepgram, with only the chosen provider's panel visible.
 * showValues() fills the fields from settings and applyTo() writes them back. checks() lists the
 * chosen provider's fields, each with whether it is valid and the message to show if not. Edits,
 * provider changes and test clicks go out as signals, and resultLabel() hands out the chosen
 * panel's result label. Baidu has no panel here, so for it checks() is empty and resultLabel() is
 * null.
 */
#include "RecognitionServiceFields.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QFormLayout *newForm(QWidget *owner)
{
    // The form becomes owner's layout; addField() and addTestRow() read owner back from it through
    // parentWidget().
    auto *form = new QFormLayout(owner);
    form->setContentsMargins(0, 0, 0, 0);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(10);
    // The fields take the width the page has.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return form;
}

} // namespace

RecognitionServiceFields::RecognitionServiceFields(QWidget *parent)
    : QWidget(parent)
    , m_Provider(new QComboBox(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *choice = new QWidget(this);
    QFormLayout *choiceForm = newForm(choice);
    m_Provider->setObjectName(QStringLiteral("combo_recognition_provider"));
    // Each item holds the Recognizer as an int, which provider() converts back, so the items'
    // order does not matter to the settings.
    m_Provider->addItem(tr("百度智能云（您自己的账号）"), int(ServiceSettings::Recognizer::Baidu));
    m_Provider->addItem(tr("Vosk 服务器（本机或局域网，离线）"), int(ServiceSettings::Recognizer::Vosk));
    m_Provider->addItem(tr("Deepgram（您自己的密钥）"), int(ServiceSettings::Recognizer::Deepgram));
    auto *choiceLabel = new QLabel(tr("识别引擎"), choice);
    choiceLabel->setBuddy(m_Provider);
    choiceForm->addRow(choiceLabel, m_Provider);
    column->addWidget(choice);

    m_VoskFields = new QWidget(this);
    m_VoskFields->setObjectName(QStringLiteral("widget_vosk"));
    QFormLayout *vosk = newForm(m_VoskFields);
    m_VoskUrl = addField(vosk, tr("服务器地址"), QStringLiteral("edit_vosk_url"));
    m_VoskUrl->setPlaceholderText(QStringLiteral("ws://127.0.0.1:2700"));
    auto *voskHint = new QLabel(
        tr("Vosk 服务器和语音模型需要您自己安装，程序不会下载它们；所识别的语言由服务器的模型决定。"),
        m_VoskFields);
    voskHint->setWordWrap(true);
    // The hint sits in the field column under the address, with an empty label.
    vosk->addRow(QString(), voskHint);
    m_VoskResult = addTestRow(vosk, QStringLiteral("vosk"));
    column->addWidget(m_VoskFields);

    m_DeepgramFields = new QWidget(this);
    m_DeepgramFields->setObjectName(QStringLiteral("widget_deepgram"));
    QFormLayout *deepgram = newForm(m_DeepgramFields);
    m_DeepgramKey = addField(deepgram, tr("API 密钥"), QStringLiteral("edit_deepgram_key"));
    m_DeepgramKey->setEchoMode(QLineEdit::Password);
    m_DeepgramModel = addField(deepgram, tr("模型"), QStringLiteral("edit_deepgram_model"));
    m_DeepgramModel->setPlaceholderText(QStringLiteral("nova-3"));
    m_DeepgramUrl = addField(deepgram, tr("服务地址"), QStringLiteral("edit_deepgram_url"));
    m_DeepgramResult = addTestRow(deepgram, QStringLiteral("deepgram"));
    column->addWidget(m_DeepgramFields);

    connect(m_Provider, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        showProviderFields();
        emit sig_ProviderChanged();
    });
    // Every change in any of the four fields emits sig_Edited, including the changes showValues()
    // makes with setText.
    for (QLineEdit *field : {m_VoskUrl, m_DeepgramKey, m_DeepgramModel, m_DeepgramUrl})
        connect(field, &QLineEdit::textChanged, this, &RecognitionServiceFields::sig_Edited);
    // Run once so the panels match the first item, Baidu, which hides both, before showValues() is
    // called.
    showProviderFields();
}

QLineEdit *RecognitionServiceFields::addField(QFormLayout *form, const QString &label,
                                              const QString &objectName)
{
    // Parented to the form's owner, so each field is hidden along with its provider's panel.
    auto *field = new QLineEdit(form->parentWidget());
    field->setObjectName(objectName);
    auto *name = new QLabel(label, form->parentWidget());
    name->setBuddy(field);
    form->addRow(name, field);
    return field;
}

QLabel *RecognitionServiceFields::addTestRow(QFormLayout *form, const QString &objectName)
{
    QWidget *owner = form->parentWidget();
    auto *button = new QPushButton(tr("测试"), owner);
    // The same word builds both names, for example btn_test_vosk and label_vosk_result.
    button->setObjectName(QStringLiteral("btn_test_") + objectName);
    auto *result = new QLabel(owner);
    result->setObjectName(QStringLiteral("label_") + objectName + QStringLiteral("_result"));
    result->setWordWrap(true);
    result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(button, result);
    // Both test buttons emit the same signal; resultLabel() tells which panel's label is to show
    // the outcome.
    connect(button, &QPushButton::clicked, this, &RecognitionServiceFields::sig_TestRequested);
    return result;
}

void RecognitionServiceFields::showProviderFields()
{
    const ServiceSettings::Recognizer chosen = provider();
    m_VoskFields->setVisible(chosen == ServiceSettings::Recognizer::Vosk);
    m_DeepgramFields->setVisible(chosen == ServiceSettings::Recognizer::Deepgram);
}

ServiceSettings::Recognizer RecognitionServiceFields::provider() const
{
    return ServiceSettings::Recognizer(m_Provider->currentData().toInt());
}

void RecognitionServiceFields::showValues(const ServiceSettings &values)
{
    // A provider with no item gives -1, and then the first item, Baidu, is chosen.
    const int index = m_Provider->findData(int(values.recognitionProvider));
    m_Provider->setCurrentIndex(qMax(0, index));
    m_VoskUrl->setText(values.voskUrl.toString());
    m_DeepgramKey->setText(values.deepgramKey);
    m_DeepgramModel->setText(values.deepgramModel);
    m_DeepgramUrl->setText(values.deepgramUrl.toString());
    // Called again, because setCurrentIndex emits no currentIndexChanged when the index stays the
    // same.
    showProviderFields();
}

void RecognitionServiceFields::applyTo(ServiceSettings *values) const
{
    // A provider's fields count as typed while it is chosen; another's only where they are usable,
    // so that a field left unusable behind a choice not taken does not stop a save.
    const ServiceSettings::Recognizer chosen = provider();
    const bool vosk = chosen == ServiceSettings::Recognizer::Vosk;
    const bool deepgram = chosen == ServiceSettings::Recognizer::Deepgram;
    values->recognitionProvider = chosen;
    // Example: with Deepgram chosen, an unparseable Vosk address leaves voskUrl as it was, while a
    // bad Deepgram address is written and checks() reports it.
    const QUrl voskUrl = ServiceSettings::parseRecognitionUrl(m_VoskUrl->text().trimmed());
    if (vosk || voskUrl.isValid())
        values->voskUrl = voskUrl;
    const QString key = m_DeepgramKey->text().trimmed();
    // An empty key is usable for a provider not chosen, so clearing the key behind another choice
    // is kept.
    if (deepgram || key.isEmpty() || ServiceSettings::isValidSecretKey(key))
        values->deepgramKey = key;
    const QString model = m_DeepgramModel->text().trimmed();
    if (deepgram || ServiceSettings::isValidDeepgramModel(model))
        values->deepgramModel = model;
    const QUrl deepgramUrl = ServiceSettings::parseRecognitionUrl(m_DeepgramUrl->text().trimmed());
    if (deepgram || deepgramUrl.isValid())
        values->deepgramUrl = deepgramUrl;
}

void RecognitionServiceFields::setKeysShown(bool shown)
{
    // Only the Deepgram key field has a mask to toggle.
    m_DeepgramKey->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
}

QVector<RecognitionServiceFields::Check> RecognitionServiceFields::checks() const
{
    // Trimmed as applyTo() trims, so a check passes exactly when the value it would store is
    // usable.
    const auto url = [](const QLineEdit *field) {
        return ServiceSettings::parseRecognitionUrl(field->text().trimmed()).isValid();
    };
    switch (provider()) {
    case ServiceSettings::Recognizer::Vosk:
        return {
            {m_VoskUrl, url(m_VoskUrl), tr("Vosk 服务器地址无效：应以 ws:// 或 wss:// 开头并包含主机名")}};
    case ServiceSettings::Recognizer::Deepgram:
        return {{m_DeepgramKey, ServiceSettings::isValidSecretKey(m_DeepgramKey->text().trimmed()),
                 tr("Deepgram 的 API 密钥不能为空，也不能包含控制字符")},
                {m_DeepgramModel, ServiceSettings::isValidDeepgramModel(m_DeepgramModel->text().trimmed()),
                 tr("Deepgram 的模型名称只能由字母、数字、“-”、“_”和“.”组成")},
                {m_DeepgramUrl, url(m_DeepgramUrl),
                 tr("Deepgram 服务地址无效：应以 wss:// 或 ws:// 开头并包含主机名")}};
    case ServiceSettings::Recognizer::Baidu:
        break;
    }
    // Baidu has nothing to check here; an empty list stops no save.
    return {};
}

QLabel *RecognitionServiceFields::resultLabel() const
{
    switch (provider()) {
    case ServiceSettings::Recognizer::Vosk:
        return m_VoskResult;
    case ServiceSettings::Recognizer::Deepgram:
        return m_DeepgramResult;
    case ServiceSettings::Recognizer::Baidu:
        break;
    }
    // Baidu and any other value: no result label on this widget.
    return nullptr;
}
