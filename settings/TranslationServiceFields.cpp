/*
 * Builds the translation section of the service page: a choice of provider plus one form per
 * provider except "baidu", all stacked in one layout with only the chosen provider's form visible.
 * Settings enter through showValues() and leave through applyTo(), and inputProblem() checks only
 * the chosen provider's fields. A Test press checks those fields, overlays them on the values from
 * m_Source (or the defaults) and starts m_Probe. The probe's answer is written into the result
 * label of whichever provider is chosen when it arrives.
 */
#include "TranslationServiceFields.h"

#include "TranslationProbe.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Style sheets for a provider's result label: a working service, a failure or input problem, and a
// test still under way.
const QString kWorksStyle = QStringLiteral("QLabel{color:#2eb85c;}");
const QString kFailsStyle = QStringLiteral("QLabel{color:#e53e3e;}");
const QString kPendingStyle = QStringLiteral("QLabel{color:#646873;}");

// An invalid URL, an empty one included, is shown as an empty field rather than as partial text.
QString urlText(const QUrl &url)
{
    return url.isValid() ? url.toString() : QString();
}

} // namespace

TranslationServiceFields::TranslationServiceFields(QWidget *parent)
    : QWidget(parent)
    , m_Choice(new QComboBox(this))
    , m_Probe(new TranslationProbe(this))
{
    setObjectName(QStringLiteral("translationServiceFields"));
    m_Choice->setObjectName(QStringLiteral("combo_translation_provider"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *choiceRow = new QFormLayout;
    choiceRow->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    choiceRow->setHorizontalSpacing(12);
    choiceRow->addRow(new QLabel(tr("翻译服务"), this), m_Choice);
    layout->addLayout(choiceRow);
    // "baidu" gets a choice entry but no form, so it never has a key in m_Fields; lookups by the
    // chosen provider must allow for that.
    for (const QString &provider : ServiceSettings::translationProviders()) {
        m_Choice->addItem(displayName(provider), provider);
        if (provider != QLatin1String("baidu")) {
            const Fields fields = addFields(provider);
            layout->addWidget(fields.box);
            m_Fields.insert(provider, fields);
        }
    }
    // The probe is cancelled first: its answer goes to the chosen provider's label, so without
    // this a result for the old provider would appear under the new one.
    connect(m_Choice, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        m_Probe->cancel();
        showChosen();
        emit sig_ProviderChanged(provider());
        emit sig_Edited();
    });
    // With "baidu" chosen there is no label, so the answer is dropped.
    connect(m_Probe, &TranslationProbe::sig_Finished, this, [this](bool works, const QString &message) {
        const auto it = m_Fields.constFind(provider());
        if (it == m_Fields.cend())
            return;
        it->result->setStyleSheet(works ? kWorksStyle : kFailsStyle);
        // A working service shows the prefix followed by the probe's message; a failure shows the
        // message alone.
        it->result->setText(works ? tr("可以使用：%1").arg(message) : message);
    });
    // After filling, the choice sits on its first entry, so every form but that provider's is
    // hidden.
    showChosen();
}

TranslationServiceFields::~TranslationServiceFields()
{
    // The probe goes before the labels its answer would be shown in.
    delete m_Probe;
}

// Any name not matched here, "baidu" included, falls through to the last name.
QString TranslationServiceFields::displayName(const QString &provider)
{
    if (provider == QLatin1String("libretranslate"))
        return tr("LibreTranslate（自建服务器）");
    if (provider == QLatin1String("deepl"))
        return tr("DeepL");
    if (provider == QLatin1String("openai"))
        return tr("OpenAI 兼容接口（Ollama 等）");
    if (provider == QLatin1String("microsoft"))
        return tr("微软翻译");
    if (provider == QLatin1String("google"))
        return tr("谷歌云翻译");
    return tr("百度翻译");
}

// All widgets are children of fields.box. Object names follow the provider, e.g. provider "openai"
// and field "url" give "edit_openai_url".
TranslationServiceFields::Fields TranslationServiceFields::addFields(const QString &provider)
{
    Fields fields;
    fields.box = new QWidget(this);
    fields.box->setObjectName(QStringLiteral("fields_") + provider);
    auto *form = new QFormLayout(fields.box);
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(12);
    // Captures by reference; it is only called within this function.
    const auto edit = [&fields, &provider](const char *name) {
        auto *line = new QLineEdit(fields.box);
        line->setObjectName(QStringLiteral("edit_%1_%2").arg(provider, QLatin1String(name)));
        return line;
    };
    fields.url = edit("url");
    form->addRow(new QLabel(tr("服务地址"), fields.box), fields.url);
    // Only DeepL may leave the address empty, which inputProblem() also allows.
    if (provider == QLatin1String("deepl"))
        fields.url->setPlaceholderText(tr("留空：按密钥选择"));
    if (provider == QLatin1String("openai")) {
        fields.model = edit("model");
        fields.model->setPlaceholderText(tr("例如 qwen2.5:7b"));
        form->addRow(new QLabel(tr("模型"), fields.box), fields.model);
        fields.context = new QSpinBox(fields.box);
        fields.context->setObjectName(QStringLiteral("spin_openai_context"));
        fields.context->setRange(0, ServiceSettings::kMaxOpenaiContext);
        form->addRow(new QLabel(tr("上下文句数"), fields.box), fields.context);
        connect(fields.context, QOverload<int>::of(&QSpinBox::valueChanged), this,
                &TranslationServiceFields::sig_Edited);
    }
    fields.key = edit("key");
    fields.key->setEchoMode(QLineEdit::Password);
    // Must agree with the keyOptional list in inputProblem(), or the hint would promise what
    // validation rejects.
    const bool keyOptional =
        provider == QLatin1String("libretranslate") || provider == QLatin1String("openai");
    if (keyOptional)
        fields.key->setPlaceholderText(tr("可不填"));
    form->addRow(new QLabel(tr("API 密钥"), fields.box), fields.key);
    if (provider == QLatin1String("microsoft")) {
        fields.region = edit("region");
        fields.region->setPlaceholderText(tr("全局资源可不填"));
        form->addRow(new QLabel(tr("区域"), fields.box), fields.region);
    }
    fields.test = new QPushButton(tr("测试"), fields.box);
    fields.test->setObjectName(QStringLiteral("btn_test_") + provider);
    fields.result = new QLabel(fields.box);
    fields.result->setObjectName(QStringLiteral("label_result_") + provider);
    fields.result->setWordWrap(true);
    fields.result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(fields.test, fields.result);
    connect(fields.test, &QPushButton::clicked, this, &TranslationServiceFields::test);
    // model and region stay null for providers that lack them and are skipped here.
    for (QLineEdit *line : {fields.url, fields.key, fields.model, fields.region}) {
        if (line)
            connect(line, &QLineEdit::textChanged, this, &TranslationServiceFields::sig_Edited);
    }
    return fields;
}

// With "baidu" chosen, no key matches and every form is hidden.
void TranslationServiceFields::showChosen()
{
    const QString chosen = provider();
    for (auto it = m_Fields.cbegin(); it != m_Fields.cend(); ++it)
        it->box->setVisible(it.key() == chosen);
}

QString TranslationServiceFields::provider() const
{
    // Reads the item data (the provider id), not the translated text shown in the choice.
    return m_Choice->currentData().toString();
}

void TranslationServiceFields::showValues(const ServiceSettings &values)
{
    const auto set = [this](const QString &provider, const QUrl &url, const QString &key) {
        m_Fields[provider].url->setText(urlText(url));
        m_Fields[provider].key->setText(key);
    };
    set(QStringLiteral("libretranslate"), values.libretranslateUrl, values.libretranslateKey);
    set(QStringLiteral("deepl"), values.deeplUrl, values.deeplKey);
    set(QStringLiteral("openai"), values.openaiUrl, values.openaiKey);
    set(QStringLiteral("microsoft"), values.microsoftUrl, values.microsoftKey);
    set(QStringLiteral("google"), values.googleUrl, values.googleKey);
    // Assumes the openai and microsoft forms exist with their extra fields.
    m_Fields[QStringLiteral("openai")].model->setText(values.openaiModel);
    m_Fields[QStringLiteral("openai")].context->setValue(values.openaiContext);
    m_Fields[QStringLiteral("microsoft")].region->setText(values.microsoftRegion);
    // findData() returns -1 for a stored provider that is not listed; qMax turns that into the
    // first entry.
    const int index = m_Choice->findData(values.translationProvider);
    m_Choice->setCurrentIndex(qMax(0, index));
    // Called even when the index did not change, since then currentIndexChanged does not fire and
    // nothing else would update visibility.
    showChosen();
}

// Every provider's fields are stored, not just the chosen one's, so values typed for another
// provider are kept.
void TranslationServiceFields::applyTo(ServiceSettings *values) const
{
    values->translationProvider = provider();
    // Text is trimmed before parsing, so surrounding spaces never make an address invalid.
    const auto url = [this](const char *provider) {
        return ServiceSettings::parseTranslationUrl(
            m_Fields.value(QLatin1String(provider)).url->text().trimmed());
    };
    const auto key = [this](const char *provider) {
        return m_Fields.value(QLatin1String(provider)).key->text().trimmed();
    };
    values->libretranslateUrl = url("libretranslate");
    values->libretranslateKey = key("libretranslate");
    values->deeplUrl = url("deepl");
    values->deeplKey = key("deepl");
    values->openaiUrl = url("openai");
    values->openaiKey = key("openai");
    values->openaiModel = m_Fields.value(QStringLiteral("openai")).model->text().trimmed();
    values->openaiContext = m_Fields.value(QStringLiteral("openai")).context->value();
    values->microsoftUrl = url("microsoft");
    values->microsoftKey = key("microsoft");
    values->microsoftRegion = m_Fields.value(QStringLiteral("microsoft")).region->text().trimmed();
    values->googleUrl = url("google");
    values->googleKey = key("google");
}

QString TranslationServiceFields::inputProblem() const
{
    const QString chosen = provider();
    const auto it = m_Fields.constFind(chosen);
    // No form for the chosen provider means nothing to check here.
    if (it == m_Fields.cend())
        return {};
    const QString url = it->url->text().trimmed();
    const bool urlOptional = chosen == QLatin1String("deepl");
    // The check is skipped only for an empty DeepL address: DeepL with "" passes, DeepL with "foo"
    // fails, and any other provider with "" fails.
    if (!(urlOptional && url.isEmpty()) && !ServiceSettings::parseTranslationUrl(url).isValid())
        return tr("%1 的地址无效：应以 https:// 或 http:// 开头并包含主机名").arg(displayName(chosen));
    const QString key = it->key->text().trimmed();
    const bool keyOptional = chosen == QLatin1String("libretranslate") || chosen == QLatin1String("openai");
    // For optional-key providers an empty key passes, but a filled one must still be valid; for
    // the others an empty key goes to isValidSecretKey().
    if ((!keyOptional || !key.isEmpty()) && !ServiceSettings::isValidSecretKey(key))
        return tr("请填写 %1 的 API 密钥").arg(displayName(chosen));
    // Only the openai form has a model field.
    if (it->model && it->model->text().trimmed().isEmpty())
        return tr("请填写模型名称（Ollama 需要它已下载的模型名）");
    return {};
}

void TranslationServiceFields::test()
{
    const auto it = m_Fields.constFind(provider());
    if (it == m_Fields.cend())
        return;
    const QString problem = inputProblem();
    if (!problem.isEmpty()) {
        // Cancelled so an earlier probe's answer cannot replace the problem text.
        m_Probe->cancel();
        it->result->setStyleSheet(kFailsStyle);
        it->result->setText(problem);
        return;
    }
    // Typed fields are laid over the page's other values, so the test uses what is on screen
    // rather than what was saved.
    ServiceSettings values = m_Source ? m_Source() : ServiceSettings::defaults();
    applyTo(&values);
    it->result->setStyleSheet(kPendingStyle);
    it->result->setText(tr("正在测试…"));
    // m_TestTarget is the language the test translates into; it defaults to "en".
    m_Probe->start(values, m_TestTarget);
}
