/*
 * Builds and runs the service page of the settings window: the first services' account rows come
 * from the form file, while the recognition and translation choices with the other providers'
 * fields are separate widgets inserted into the same form below their titles. Every edit runs
 * validate(), which collects one check per field from checkFields(), marks the failing fields and
 * enables Save only when all pass. Test buttons run a probe on typedValues(), which overlays the
 * typed text on the stored settings. Save hands typedValues() to the ConfigManager and holds
 * m_Saving until sig_ServiceSettingsSaved reaches onSaved().
 */
#include "ServiceSettingWidget.h"

#include "RecognitionProbe.h"
#include "RecognitionServiceFields.h"
#include "TranslationProbe.h"
#include "TranslationProvider.h"
#include "TranslationProviders.h"
#include "TranslationServiceFields.h"
#include "ui_ServiceSettingWidget.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStyle>

namespace {

const QString kPageStyle = QStringLiteral(
    "QScrollArea,QWidget#scrollContents,QWidget#widget_advanced{background:transparent;}"
    "QLabel,QCheckBox,QToolButton{font-size: 14px;color: #181e33;}"
    "QLineEdit{border: 1px solid #d4d6d9;border-radius: 2px;padding: 2px 4px;font-size: 14px;color: #131b26;"
    "background:#ffffff;}"
    "QLineEdit[invalid=\"true\"]{border: 1px solid #e53e3e;}"
    "QComboBox{border: 1px solid #d4d6d9;border-radius: 2px;padding: 2px 4px;font-size: 14px;color: #131b26;"
    "background:#ffffff;}"
    "QComboBox QLineEdit{border: none;padding: 0px;}"
    "QComboBox::drop-down{border: none;width: 20px;}"
    "QComboBox::down-arrow{image: url(:/images/icon_down_arrow.png);}"
    "QComboBox[invalid=\"true\"]{border: 1px solid #e53e3e;}");
const QString kWorksStyle = QStringLiteral("QLabel{color:#2eb85c;}");
const QString kFailsStyle = QStringLiteral("QLabel{color:#e53e3e;}");
const QString kPendingStyle = QStringLiteral("QLabel{color:#646873;}");

} // namespace

// Delegates to the other constructor with the process-wide store, so both constructors share one
// setup path.
ServiceSettingWidget::ServiceSettingWidget(QWidget *parent)
    : ServiceSettingWidget(ConfigManager::instance(), parent)
{}

ServiceSettingWidget::ServiceSettingWidget(ConfigManager *config, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ServiceSettingWidget)
    , m_Config(config)
    , m_RecognitionProbe(new RecognitionProbe(this))
    , m_TranslationProbe(new TranslationProbe(this))
{
    ui->setupUi(this);
    // The page's style sheet carries the [invalid="true"] rules that setMarked() switches on per
    // field, so it must be set before any field is marked.
    setStyleSheet(kPageStyle);

    // The recognition provider's choice and fields, right under the recognition title.
    m_RecognitionFields = new RecognitionServiceFields(ui->scrollContents);
    m_RecognitionResultLabel = ui->label_recognition_result;
    {
        // Looks up the title's row in the form so the new widget goes directly under it rather
        // than at the end of the form.
        int row = 0;
        QFormLayout::ItemRole role = QFormLayout::SpanningRole;
        ui->formLayout->getWidgetPosition(ui->label_recognition_title, &row, &role);
        ui->formLayout->insertRow(row + 1, m_RecognitionFields);
    }
    // A different provider changes which rows show and which fields are checked (checkFields()
    // only checks the first service's rows while it is chosen), so the rows are updated before
    // validating.
    connect(m_RecognitionFields, &RecognitionServiceFields::sig_ProviderChanged, this, [this] {
        showRecognitionRows();
        validate();
    });
    connect(m_RecognitionFields, &RecognitionServiceFields::sig_Edited, this,
            &ServiceSettingWidget::validate);
    connect(m_RecognitionFields, &RecognitionServiceFields::sig_TestRequested, this,
            &ServiceSettingWidget::testOtherRecognizer);
    // Without this the scroll area's viewport paints its own background over the transparent page
    // background the style sheet asks for.
    ui->scrollArea->viewport()->setAutoFillBackground(false);
    ui->widget_advanced->setVisible(false);
    // The button to keep secrets in the config file is offered only after onSaved() reports that
    // the keyring could not be used.
    ui->btn_store_in_file->setVisible(false);
    // The service's tiers are offered; any whole number may be typed (checked with the others).
    ui->combo_translation_rate->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,4}")), ui->combo_translation_rate));

    // The translation service's choice and the other services' fields, under the translation title.
    m_TranslationFields = new TranslationServiceFields(ui->scrollContents);
    {
        int row = 0;
        QFormLayout::ItemRole role = QFormLayout::SpanningRole;
        ui->formLayout->getWidgetPosition(ui->label_translation_title, &row, &role);
        ui->formLayout->insertRow(row + 1, m_TranslationFields);
    }
    // The translation fields get typed values through this callback when they need them, so they
    // always see the current text rather than a copy taken here.
    m_TranslationFields->setValuesSource([this] { return typedValues(); });
    m_TranslationFields->setTestTarget(m_Config->translationTo());

    // Values are shown before the translation provider's change signal is connected, so a change
    // emitted while loading does not replace the stored pace with the provider's default.
    showValues(m_Config->serviceSettings());

    connect(m_TranslationFields, &TranslationServiceFields::sig_ProviderChanged, this,
            [this](const QString &provider) {
                // Runs only for a choice made after loading: showValues() has already set the pace
                // for the loaded provider.
                showTranslationProvider(provider);
                // Each service has its own pace; the one shown is where the user starts from.
                ServiceSettings values = m_Config->serviceSettings();
                // The default is asked of a provider built from the stored settings with only the
                // choice replaced, not from the typed values.
                values.translationProvider = provider;
                ui->combo_translation_rate->setEditText(
                    QString::number(TranslationProviders::create(values)->defaultRequestsPerSecond()));
            });
    connect(m_TranslationFields, &TranslationServiceFields::sig_Edited, this,
            &ServiceSettingWidget::validate);
    const QList<QLineEdit *> fields = {ui->edit_recognition_app_id,
                                       ui->edit_recognition_app_key,
                                       ui->edit_translation_app_id,
                                       ui->edit_translation_secret_key,
                                       ui->edit_recognition_url,
                                       ui->edit_translation_url,
                                       ui->edit_ca_file};
    // Every edit of these fields re-runs all checks, since one check (the CA file) reads the disk
    // and any field can change what Save is allowed to do.
    for (QLineEdit *field : fields)
        connect(field, &QLineEdit::textChanged, this, &ServiceSettingWidget::validate);
    connect(ui->combo_translation_rate, &QComboBox::editTextChanged, this, &ServiceSettingWidget::validate);

    connect(ui->cb_show_keys, &QCheckBox::toggled, this, [this](bool show) {
        const QLineEdit::EchoMode mode = show ? QLineEdit::Normal : QLineEdit::Password;
        ui->edit_recognition_app_key->setEchoMode(mode);
        ui->edit_translation_secret_key->setEchoMode(mode);
        // The other recognition providers' key fields follow the same checkbox through
        // setKeysShown().
        m_RecognitionFields->setKeysShown(show);
    });
    connect(ui->btn_advanced, &QToolButton::toggled, this, [this](bool open) {
        ui->btn_advanced->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        ui->widget_advanced->setVisible(open);
    });
    connect(ui->btn_browse_ca, &QPushButton::clicked, this, &ServiceSettingWidget::browseCaFile);

    connect(ui->btn_test_recognition, &QPushButton::clicked, this, &ServiceSettingWidget::testRecognition);
    connect(ui->btn_test_translation, &QPushButton::clicked, this, &ServiceSettingWidget::testTranslation);
    // Each probe answers into its own label; a test started again cancels the one before, which
    // then reports nothing.
    connect(m_RecognitionProbe, &RecognitionProbe::sig_Finished, this,
            [this](bool works, const QString &message) {
                // Reports into whichever label the last started recognition test chose (the first
                // service's or the chosen provider's), stored in m_RecognitionResultLabel when the
                // test starts.
                showTestResult(m_RecognitionResultLabel, works, message);
            });
    connect(m_TranslationProbe, &TranslationProbe::sig_Finished, this,
            [this](bool works, const QString &message) {
                // A working translation is reported with the probe's message after a fixed prefix;
                // a failure shows the message alone.
                showTestResult(ui->label_translation_result, works,
                               works ? tr("可以使用：%1").arg(message) : message);
            });

    // The normal save keeps secrets in the keyring; the file variant is only reachable once the
    // keyring has failed.
    connect(ui->btn_save, &QPushButton::clicked, this, [this] { save(ConfigManager::SecretPlace::Keyring); });
    connect(ui->btn_store_in_file, &QPushButton::clicked, this,
            [this] { save(ConfigManager::SecretPlace::ConfigFile); });
    // The store reports every save outcome through this signal; onSaved() drops any that arrive
    // while this page has no save of its own running.
    connect(m_Config, &ConfigManager::sig_ServiceSettingsSaved, this, &ServiceSettingWidget::onSaved);

    // Marks the loaded values and sets the save buttons before the page is first shown.
    validate();
}

ServiceSettingWidget::~ServiceSettingWidget()
{
    // The probes go before the form their answers would be shown in.
    delete m_RecognitionProbe;
    // Deleted explicitly before ui, so no probe answer can reach a lambda that dereferences the
    // freed ui; a deleted child leaves its parent's list, so QObject does not delete it again.
    delete m_TranslationProbe;
    delete ui;
}

// Fills every field from values, then lets the provider widgets show theirs and hides the rows of
// whichever first service is not chosen.
void ServiceSettingWidget::showValues(const ServiceSettings &values)
{
    ui->edit_recognition_app_id->setText(QString::number(values.recognitionAppId));
    ui->edit_recognition_app_key->setText(values.recognitionAppKey);
    ui->edit_translation_app_id->setText(values.translationAppId);
    ui->edit_translation_secret_key->setText(values.translationSecretKey);
    const QString pace = QString::number(values.translationRequestsPerSecond);
    // If the stored pace is one of the combo's tiers it is selected; otherwise, for example a
    // stored 7 with no tier "7", findText gives -1 and the number is typed into the edit text.
    const int tier = ui->combo_translation_rate->findText(pace);
    if (tier >= 0)
        ui->combo_translation_rate->setCurrentIndex(tier);
    else
        ui->combo_translation_rate->setEditText(pace);
    ui->edit_recognition_url->setText(values.recognitionUrl.toString());
    ui->edit_translation_url->setText(values.translationUrl.toString());
    ui->edit_ca_file->setText(values.caCertificatesPath);
    m_RecognitionFields->showValues(values);
    showRecognitionRows();
    m_TranslationFields->showValues(values);
    showTranslationProvider(values.translationProvider);
    // A service other than the first one without a pace of the user's goes at its own.
    if (!values.translationRequestsPerSecondSet && values.translationProvider != QLatin1String("baidu"))
        ui->combo_translation_rate->setEditText(
            QString::number(TranslationProviders::create(values)->defaultRequestsPerSecond()));
}

void ServiceSettingWidget::showRecognitionRows()
{
    // All eight rows of the first recognition service, including its Test button and result label,
    // are hidden together while another provider is chosen.
    const bool first = m_RecognitionFields->provider() == ServiceSettings::Recognizer::Baidu;
    const QList<QWidget *> rows = {ui->label_recognition_app_id,  ui->edit_recognition_app_id,
                                   ui->label_recognition_app_key, ui->edit_recognition_app_key,
                                   ui->btn_test_recognition,      ui->label_recognition_result,
                                   ui->label_recognition_url,     ui->edit_recognition_url};
    for (QWidget *row : rows)
        row->setVisible(first);
    fitWidth();
}

void ServiceSettingWidget::fitWidth()
{
    // The page is as wide as the chosen services' rows need (the settings window grows with it):
    // nothing is cut off at the right, and nothing scrolls sideways.
    if (!m_TranslationFields)
        return;
    // Adding the vertical scroll bar's width keeps the content from being squeezed when the scroll
    // bar appears, which would otherwise call for sideways scrolling.
    const int needed = ui->scrollContents->minimumSizeHint().width() +
                       ui->scrollArea->verticalScrollBar()->sizeHint().width();
    ui->scrollArea->setMinimumWidth(needed);
}

void ServiceSettingWidget::testOtherRecognizer()
{
    // The first service has no label here; its own Test button runs testRecognition() instead.
    QLabel *label = m_RecognitionFields->resultLabel();
    if (!label)
        return;
    m_RecognitionResultLabel = label;
    const QString problem = problemOf(RecognitionPart | CaPart);
    if (!problem.isEmpty()) {
        // Cancelling makes any earlier test report nothing, so an old answer cannot overwrite the
        // problem shown now.
        m_RecognitionProbe->cancel();
        showTestResult(label, false, problem);
        return;
    }
    label->setStyleSheet(kPendingStyle);
    label->setText(tr("正在测试…"));
    // Unlike testRecognition(), this start also passes the configured source language from the
    // store.
    m_RecognitionProbe->start(typedValues(), m_Config->translationFrom());
}

void ServiceSettingWidget::showTranslationProvider(const QString &provider)
{
    const bool first = provider == QLatin1String("baidu");
    // Each pointer is cast to QWidget* so the braced list has a single element type.
    for (QWidget *row : {static_cast<QWidget *>(ui->label_translation_app_id),
                         static_cast<QWidget *>(ui->edit_translation_app_id),
                         static_cast<QWidget *>(ui->label_translation_secret_key),
                         static_cast<QWidget *>(ui->edit_translation_secret_key),
                         static_cast<QWidget *>(ui->btn_test_translation),
                         static_cast<QWidget *>(ui->label_translation_result)})
        row->setVisible(first);
    fitWidth();
}

QString ServiceSettingWidget::caBaseFolder() const
{
    // Relative CA file paths are resolved against the folder of the config file, both when reading
    // the file and when opening the file dialog.
    return QFileInfo(m_Config->filePath()).absolutePath();
}

ServiceSettings ServiceSettingWidget::typedValues() const
{
    // Starts from the stored settings, so anything not on this page keeps its stored value; each
    // field is trimmed first.
    ServiceSettings values = m_Config->serviceSettings();
    // Text that is not a number gives 0 here, and an empty pace gives 0 below; checkFields() is
    // what rejects such input.
    values.recognitionAppId = ui->edit_recognition_app_id->text().trimmed().toLongLong();
    values.recognitionAppKey = ui->edit_recognition_app_key->text().trimmed();
    values.translationAppId = ui->edit_translation_app_id->text().trimmed();
    values.translationSecretKey = ui->edit_translation_secret_key->text().trimmed();
    values.translationRequestsPerSecond = ui->combo_translation_rate->currentText().trimmed().toInt();
    values.recognitionUrl = ServiceSettings::parseRecognitionUrl(ui->edit_recognition_url->text().trimmed());
    values.translationUrl = ServiceSettings::parseTranslationUrl(ui->edit_translation_url->text().trimmed());
    values.caCertificatesPath = ui->edit_ca_file->text().trimmed();
    values.extraCaCertificates = ServiceSettings::readCaFile(values.caCertificatesPath, caBaseFolder());
    // The provider widgets write last, so their choice and fields override anything set above.
    m_RecognitionFields->applyTo(&values);
    m_TranslationFields->applyTo(&values);
    return values;
}

QVector<ServiceSettingWidget::FieldCheck> ServiceSettingWidget::checkFields() const
{
    const auto text = [](const QLineEdit *field) {
        return field->text().trimmed();
    };
    const QString ca = text(ui->edit_ca_file);
    bool paceIsNumber = false;
    const int pace = ui->combo_translation_rate->currentText().trimmed().toInt(&paceIsNumber);
    // The first service's fields count while it is chosen; another provider's instead.
    const bool first = m_RecognitionFields->provider() == ServiceSettings::Recognizer::Baidu;
    QVector<FieldCheck> others;
    const QVector<RecognitionServiceFields::Check> otherChecks = m_RecognitionFields->checks();
    for (const RecognitionServiceFields::Check &check : otherChecks)
        others.append({check.field, RecognitionPart, check.ok, check.problem});
    // In the order the fields are shown.
    return others +
           QVector<FieldCheck>{
               {ui->edit_recognition_app_id, RecognitionPart,
                !first || ServiceSettings::isValidId(text(ui->edit_recognition_app_id)),
                tr("识别服务的 App ID 只能由数字组成（1 到 18 位）")},
               {ui->edit_recognition_app_key, RecognitionPart,
                !first || ServiceSettings::isValidRecognitionAppKey(text(ui->edit_recognition_app_key)),
                tr("识别服务的 App Key 不能为空，也不能包含控制字符、引号或反斜杠")},
               {ui->edit_translation_app_id, TranslationPart,
                ServiceSettings::isValidId(text(ui->edit_translation_app_id)),
                tr("翻译服务的 App ID 只能由数字组成（1 到 18 位）")},
               {ui->edit_translation_secret_key, TranslationPart,
                ServiceSettings::isValidSecretKey(text(ui->edit_translation_secret_key)),
                tr("翻译服务的密钥不能为空，也不能包含控制字符")},
               {ui->combo_translation_rate, PacePart,
                paceIsNumber && pace >= 1 && pace <= ServiceSettings::kMaxRequestsPerSecond,
                tr("每秒翻译请求数应为 1 到 %1 之间的整数").arg(ServiceSettings::kMaxRequestsPerSecond)},
               {ui->edit_recognition_url, RecognitionPart,
                !first || ServiceSettings::parseRecognitionUrl(text(ui->edit_recognition_url)).isValid(),
                tr("识别服务地址无效：应以 wss:// 或 ws:// 开头并包含主机名")},
               {ui->edit_translation_url, TranslationPart,
                ServiceSettings::parseTranslationUrl(text(ui->edit_translation_url)).isValid(),
                tr("翻译服务地址无效：应以 https:// 或 http:// 开头并包含主机名")},
               // Read from disk at every check: the file may have gone since it was chosen.
               {ui->edit_ca_file, CaPart,
                ca.isEmpty() || !ServiceSettings::readCaFile(ca, caBaseFolder()).isEmpty(),
                tr("无法读取 CA 证书文件，或其中没有证书")},
           };
}

// parts is a bit mask of Part values; for example a recognition test passes RecognitionPart |
// CaPart = 5, so a failing translation ID check (part 2) gives 2 & 5 = 0 and is skipped.
QString ServiceSettingWidget::problemOf(int parts) const
{
    const QVector<FieldCheck> checks = checkFields();
    for (const FieldCheck &check : checks) {
        if ((check.part & parts) && !check.ok)
            return check.problem;
    }
    return QString();
}

QString ServiceSettingWidget::inputProblem() const
{
    const QString problem = problemOf(AllParts);
    // The translation provider widget's own problem is reported only when every field on this page
    // passes.
    return problem.isEmpty() ? m_TranslationFields->inputProblem() : problem;
}

void ServiceSettingWidget::validate()
{
    const QVector<FieldCheck> checks = checkFields();
    QString problem;
    for (const FieldCheck &check : checks) {
        // Every field is marked on each pass, so a field that became valid loses its red border
        // and tooltip.
        setMarked(check.field, !check.ok, check.problem);
        if (!check.ok && problem.isEmpty())
            problem = check.problem;
    }
    if (problem.isEmpty())
        problem = m_TranslationFields->inputProblem();
    // The input changed: what was said about the values before no longer applies.
    showMessage(problem, !problem.isEmpty());
    // Save stays disabled while a save is running, even when the input is valid, so a second save
    // cannot start before the first is answered.
    ui->btn_save->setEnabled(problem.isEmpty() && !m_Saving);
    ui->btn_store_in_file->setEnabled(problem.isEmpty() && !m_Saving);
}

void ServiceSettingWidget::setMarked(QWidget *field, bool invalid, const QString &problem)
{
    // The style is only recomputed when the mark changes, not on every keystroke.
    if (field->property("invalid").toBool() != invalid) {
        field->setProperty("invalid", invalid);
        // The style sheet's [invalid="true"] rule is matched again.
        field->style()->unpolish(field);
        field->style()->polish(field);
    }
    field->setToolTip(invalid ? problem : QString());
}

void ServiceSettingWidget::testRecognition()
{
    const QString problem = problemOf(RecognitionPart | CaPart);
    if (!problem.isEmpty()) {
        m_RecognitionProbe->cancel();
        showTestResult(ui->label_recognition_result, false, problem);
        return;
    }
    m_RecognitionResultLabel = ui->label_recognition_result;
    ui->label_recognition_result->setStyleSheet(kPendingStyle);
    ui->label_recognition_result->setText(tr("正在测试…"));
    // A test with a problem shows it in the result label and cancels any running test instead of
    // starting one.
    m_RecognitionProbe->start(typedValues());
}

void ServiceSettingWidget::testTranslation()
{
    const QString problem = problemOf(TranslationPart | CaPart);
    if (!problem.isEmpty()) {
        m_TranslationProbe->cancel();
        showTestResult(ui->label_translation_result, false, problem);
        return;
    }
    ui->label_translation_result->setStyleSheet(kPendingStyle);
    ui->label_translation_result->setText(tr("正在测试…"));
    // The translation probe reports through sig_Finished to the handler connected in the
    // constructor, which writes to the same label.
    m_TranslationProbe->start(typedValues());
}

void ServiceSettingWidget::showTestResult(QLabel *label, bool works, const QString &message)
{
    label->setStyleSheet(works ? kWorksStyle : kFailsStyle);
    label->setText(message);
}

void ServiceSettingWidget::save(ConfigManager::SecretPlace place)
{
    // Ignores a second click while the store has not answered the first save.
    if (m_Saving)
        return;
    // Checked again rather than trusting the enabled button, since the CA file check reads the
    // disk and its result may have changed since the last edit.
    const QString problem = inputProblem();
    if (!problem.isEmpty()) {
        showMessage(problem, true);
        return;
    }
    m_Saving = true;
    ui->btn_save->setEnabled(false);
    ui->btn_store_in_file->setEnabled(false);
    showMessage(tr("正在保存…"), false);
    // Always answered later, by sig_ServiceSettingsSaved.
    m_Config->saveServiceSettings(typedValues(), place);
}

void ServiceSettingWidget::onSaved(ConfigManager::SaveResult result, const QString &message)
{
    if (!m_Saving)
        return;
    m_Saving = false;
    // Buttons are re-enabled by the input's current state, since it may have been edited while the
    // save was running.
    const bool valid = inputProblem().isEmpty();
    ui->btn_save->setEnabled(valid);
    ui->btn_store_in_file->setEnabled(valid);

    switch (result) {
    case ConfigManager::SaveResult::Saved:
        // After a successful save the file option is hidden again, whichever place was used.
        ui->btn_store_in_file->setVisible(false);
        showMessage(tr("已保存，新的设置已生效"), false);
        break;
    case ConfigManager::SaveResult::NoKeyring:
        // Both keyring failures offer the button that saves with secrets in the config file.
        ui->btn_store_in_file->setVisible(true);
        showMessage(tr("没有可用的密钥环，什么也没有保存。可以改为把密钥保存在 config.ini "
                       "中，该文件将只允许您本人读取。"),
                    true);
        break;
    case ConfigManager::SaveResult::KeyringLocked:
        ui->btn_store_in_file->setVisible(true);
        showMessage(tr("密钥环已锁定，什么也没有保存。请解锁密钥环后再保存，或者把密钥保存在 config.ini "
                       "中，该文件将只允许您本人读取。"),
                    true);
        break;
    case ConfigManager::SaveResult::InvalidValues:
    case ConfigManager::SaveResult::FileError:
        showMessage(tr("保存失败，什么也没有保存：%1").arg(message), true);
        break;
    }
}

void ServiceSettingWidget::showMessage(const QString &message, bool error)
{
    // An empty style for non-errors returns the label to the page's default look.
    ui->label_message->setStyleSheet(error ? kFailsStyle : QString());
    ui->label_message->setText(message);
}

void ServiceSettingWidget::browseCaFile()
{
    const QString current = ui->edit_ca_file->text().trimmed();
    // A relative path starts the dialog in its own folder under the config folder; for example
    // "certs/ca.pem" starts it in the config folder's "certs"; an empty field starts in the config
    // folder itself.
    const QString start =
        current.isEmpty() ? caBaseFolder() : QFileInfo(QDir(caBaseFolder()), current).absolutePath();
    // The dialog runs its own event loop, during which the settings window (deleted on close) can
    // be destroyed, so the page is checked again before it is touched.
    const QPointer<ServiceSettingWidget> self(this);
    const QString path = QFileDialog::getOpenFileName(this, tr("选择 CA 证书文件"), start,
                                                      tr("证书文件 (*.pem *.crt);;所有文件 (*)"));
    // A cancelled dialog returns an empty path and leaves the field unchanged.
    if (self && !path.isEmpty())
        ui->edit_ca_file->setText(path);
}
