#include "VoiceSettingWidget.h"

#include "AudioCapture.h"
#include "AudioSourceWatcher.h"
#include "ComboBoxStyle.h"
#include "ConfigManager.h"
#include "Logging.h"
#include "PulseAudioStream.h"
#include "VoiceTestThread.h"
#include "ui_VoiceSettingWidget.h"

#include <QAudioDeviceInfo>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

namespace {

const QColor kLitColor(0x32, 0xc7, 0x22);
const QColor kUnlitColor(0xe1, 0xe3, 0xe6);

} // namespace

VoiceSettingWidget::VolumeTestWidget::VolumeTestWidget(QWidget *parent)
    : QWidget(parent)
{}

void VoiceSettingWidget::VolumeTestWidget::setVolumeValue(double volume)
{
    m_Value = qint32(volume);
    if (volume > m_MaxValue)
        m_MaxValue = m_Value;
    if (volume < m_MinValue)
        m_MinValue = m_Value;
    qCDebug(lcSettings) << "setVolumeValue:" << volume << "m_MaxValue:" << m_MaxValue
                        << "m_MinValue:" << m_MinValue;
    update();
}

void VoiceSettingWidget::VolumeTestWidget::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(Qt::transparent));

    const int segmentWidth = (width() + m_SegmentSpacing) / m_SegmentCount - m_SegmentSpacing;
    const int lit = (m_Value - m_BaseValue) / m_Step;
    const auto drawSegments = [&](int from, int to) {
        for (int j = from; j < to; ++j) {
            const QRectF segment(j * (segmentWidth + m_SegmentSpacing), 0, segmentWidth, height());
            painter.drawRoundedRect(segment, 2.0, 2.0, Qt::AbsoluteSize);
        }
    };
    if (lit > 0) {
        painter.setBrush(kLitColor);
        drawSegments(0, qMin(lit, m_SegmentCount));
    }
    if (lit < m_SegmentCount) {
        painter.setBrush(kUnlitColor);
        drawSegments(qMax(lit, 0), m_SegmentCount);
    }
}

VoiceSettingWidget::VoiceSettingWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::VoiceSettingWidget)
{
    ui->setupUi(this);
    ui->combo_mic->setItemDelegate(new QStyledItemDelegate(this));
    ui->combo_mic->setStyleSheet(settingsComboBoxStyleSheet());

    // Filled before the handler is connected: opening the page stores nothing.
    initDeviceList();

    connect(ui->combo_mic, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { selectDevice(index); });
    connect(ui->btn_mic_test, &QToolButton::clicked, this, [this] {
        qCDebug(lcSettings) << "startMicTest..0000..";
        startMicTest();
    });
}

VoiceSettingWidget::~VoiceSettingWidget()
{
    stopMicTest();
    delete ui;
}

QVector<AudioSourceList::Entry> VoiceSettingWidget::currentEntries()
{
    const AudioSourceWatcher &watcher = AudioSourceWatcher::instance();
    const QVector<AudioSourceWatcher::Source> sources = watcher.sources();
    QStringList ids;
    if (PulseAudioStream::isSupported()) {
        // Qt's list may be an old one (it keeps a source that went with a restarted server):
        // only what the server has now can be recorded.
        const QString defaultSource = watcher.defaultSourceName();
        for (const AudioSourceWatcher::Source &source : sources) {
            if (source.name == defaultSource)
                ids.prepend(source.name);
            else
                ids.append(source.name);
        }
    } else {
        const QList<QAudioDeviceInfo> devices = ConfigManager::availableInputDevices();
        for (const QAudioDeviceInfo &device : devices)
            ids.append(device.deviceName());
    }
    return AudioSourceList::build(ids, sources, ConfigManager::instance()->savedAudioInputDeviceName());
}

void VoiceSettingWidget::initDeviceList()
{
    const QVector<AudioSourceList::Entry> entries = currentEntries();
    // The stored choice; when it is not there, the device used instead (the first one).
    const QString stored = ConfigManager::instance()->savedAudioInputDeviceName();
    const QString current = ConfigManager::instance()->audioInputDevice().deviceName();
    int storedRow = -1;
    int currentRow = -1;
    for (const AudioSourceList::Entry &entry : entries) {
        ui->combo_mic->addItem(entry.text, entry.id);
        const int row = ui->combo_mic->count() - 1;
        if (storedRow < 0 && !stored.isEmpty() && entry.id == stored)
            storedRow = row;
        if (currentRow < 0 && !current.isEmpty() && entry.id == current)
            currentRow = row;
    }
    if (storedRow >= 0)
        ui->combo_mic->setCurrentIndex(storedRow);
    else if (currentRow >= 0)
        ui->combo_mic->setCurrentIndex(currentRow);
}

void VoiceSettingWidget::selectDevice(int index)
{
    const QVector<AudioSourceList::Entry> entries = currentEntries();
    // The combo was filled from an earlier list. When a microphone was unplugged or plugged in
    // since, the row may lie beyond the list or name another device: store nothing and show the
    // list as it is now.
    if (index < 0 || index >= entries.size() ||
        entries.at(index).id != ui->combo_mic->itemData(index).toString()) {
        qCDebug(lcSettings) << "selectDevice: device list changed, refreshing:" << index;
        const QSignalBlocker blocker(ui->combo_mic);
        ui->combo_mic->clear();
        initDeviceList();
        return;
    }
    const AudioSourceList::Entry &entry = entries.at(index);
    if (entry.kind != AudioSourceList::Kind::ComputerAudio) {
        const QList<QAudioDeviceInfo> devices = ConfigManager::availableInputDevices();
        for (const QAudioDeviceInfo &device : devices) {
            if (device.deviceName() == entry.id) {
                ConfigManager::instance()->setAudioInputDevice(device);
                return;
            }
        }
    }
    // The computer's own audio, or a source Qt has not listed yet: stored by its id. A test that
    // runs follows the new choice by itself.
    ConfigManager::instance()->setAudioInputDeviceName(entry.id);
}

void VoiceSettingWidget::startMicTest()
{
    stopMicTest();

    auto *worker = new VoiceTestThread(ConfigManager::instance(), this);
    // Opening an input that is not there may wait for it for seconds: only one that is there now
    // is measured. Without one there is nothing to measure and the meter keeps its drawing.
    const QString chosen = worker->chosenInput();
    const bool serverMissing = AudioCapture::isSoundServerMissing();
    if (serverMissing || !AudioCapture::isDevicePresent(chosen)) {
        qCDebug(lcSettings) << "startMicTest: no such input device:" << chosen;
        delete worker;
        showNotMeasuring(chosen, serverMissing);
        return;
    }
    m_TestThread = worker;
    // Queued to the worker's object, which lives on this thread: the page is updated here, and
    // reports still queued when a test stops go away with the worker.
    connect(
        m_TestThread, &VoiceTestThread::sig_VolumeChanged, m_TestThread,
        [this](int volume) { ui->view_mic_volume->setVolumeValue(volume); }, Qt::QueuedConnection);
    connect(
        m_TestThread, &VoiceTestThread::sig_Measuring, m_TestThread,
        [this](const QString &source) { showMeasuring(source); }, Qt::QueuedConnection);
    connect(
        m_TestThread, &VoiceTestThread::sig_WaitingForDevice, m_TestThread,
        [this](const QString &input) {
            ui->view_mic_volume->setVolumeValue(0);
            showNotMeasuring(input, false);
        },
        Qt::QueuedConnection);
    connect(
        m_TestThread, &VoiceTestThread::sig_SoundServerMissing, m_TestThread,
        [this] {
            ui->view_mic_volume->setVolumeValue(0);
            showNotMeasuring(QString(), true);
        },
        Qt::QueuedConnection);
    qCDebug(lcSettings) << "startMicTest....";
    m_TestThread->setRunning(true);
    m_TestThread->start();
}

void VoiceSettingWidget::stopMicTest()
{
    if (!m_TestThread)
        return;
    // Leaves its loop within a read's pause (an opening under way gives up at once), closing the
    // stream on its way out.
    m_TestThread->setRunning(false);
    m_TestThread->wait();
    // Its thread has finished; deleting it now also drops the levels it queued last, so they
    // cannot reach the meter after a restart.
    delete m_TestThread;
    m_TestThread = nullptr;
    qCDebug(lcSettings) << "stopMicTest: the microphone test has stopped";
}

void VoiceSettingWidget::showMeasuring(const QString &source)
{
    ui->label_mic_source->setText(tr("正在测试：%1").arg(describe(source)));
}

void VoiceSettingWidget::showNotMeasuring(const QString &chosen, bool serverMissing)
{
    if (serverMissing)
        ui->label_mic_source->setText(tr("音频服务未运行"));
    else if (chosen.isEmpty())
        ui->label_mic_source->setText(tr("没有可以测试的麦克风"));
    else
        ui->label_mic_source->setText(tr("“%1”不可用").arg(describe(chosen)));
}

QString VoiceSettingWidget::describe(const QString &source)
{
    const QVector<AudioSourceList::Entry> entries = currentEntries();
    for (const AudioSourceList::Entry &entry : entries) {
        if (entry.id == source && entry.kind != AudioSourceList::Kind::ComputerAudio)
            return entry.text;
    }
    return source;
}
