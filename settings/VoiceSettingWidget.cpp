#include "VoiceSettingWidget.h"

#include "AudioSourceWatcher.h"
#include "ComboBoxStyle.h"
#include "ConfigManager.h"
#include "Logging.h"
#include "VoiceTestThread.h"
#include "ui_VoiceSettingWidget.h"

#include <QAudioInput>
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

QVector<AudioSourceList::Entry> VoiceSettingWidget::currentEntries(QList<QAudioDeviceInfo> *devices)
{
    *devices = ConfigManager::availableInputDevices();
    QStringList ids;
    for (const QAudioDeviceInfo &device : qAsConst(*devices))
        ids.append(device.deviceName());
    return AudioSourceList::build(ids, AudioSourceWatcher::instance().sources(),
                                  ConfigManager::instance()->savedAudioInputDeviceName());
}

void VoiceSettingWidget::initDeviceList()
{
    QList<QAudioDeviceInfo> devices;
    const QVector<AudioSourceList::Entry> entries = currentEntries(&devices);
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
    QList<QAudioDeviceInfo> devices;
    const QVector<AudioSourceList::Entry> entries = currentEntries(&devices);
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
    if (entry.kind == AudioSourceList::Kind::ComputerAudio) {
        ConfigManager::instance()->setAudioInputDeviceName(entry.id);
        return;
    }
    for (const QAudioDeviceInfo &device : qAsConst(devices)) {
        if (device.deviceName() == entry.id) {
            ConfigManager::instance()->setAudioInputDevice(device);
            return;
        }
    }
}

void VoiceSettingWidget::startMicTest()
{
    stopMicTest();

    QAudioDeviceInfo device = ConfigManager::instance()->audioInputDevice();
    const QString stored = ConfigManager::instance()->savedAudioInputDeviceName();
    if (stored == AudioSourceList::kComputerAudioId) {
        // What the computer plays now: the default output's monitor (none without an output).
        const QString monitor = AudioSourceWatcher::instance().defaultSinkMonitorName();
        device = QAudioDeviceInfo();
        const QList<QAudioDeviceInfo> devices = ConfigManager::availableInputDevices();
        for (const QAudioDeviceInfo &candidate : devices) {
            if (!monitor.isEmpty() && candidate.deviceName() == monitor)
                device = candidate;
        }
    }
    // Opening a microphone that has been unplugged never returns (the sound server's stream
    // waits for a source that no longer exists), so only microphones that are there now are
    // opened. Without one there is nothing to measure and the meter keeps its drawing.
    if (device.isNull() || !ConfigManager::availableInputDevices().contains(device)) {
        qCDebug(lcSettings) << "startMicTest: no such input device:" << device.deviceName();
        return;
    }
    m_AudioInput = new QAudioInput(device, ConfigManager::audioFormat(), this);
    connect(m_AudioInput, &QAudioInput::stateChanged, this,
            [](QAudio::State state) { qCDebug(lcSettings) << "QAudioInput::stateChanged:" << state; });
    qCDebug(lcSettings) << "startMicTest....";
    QIODevice *stream = m_AudioInput->start();
    if (!stream || m_AudioInput->error() != QAudio::NoError) {
        // The microphone cannot be opened: nothing to measure either.
        releaseAudioInput();
        return;
    }

    m_TestThread = new VoiceTestThread(this);
    m_TestThread->setDevice(stream);
    m_TestThread->setRunning(true);
    // Queued to the worker's object, which lives on this thread: the meter is updated here, and
    // levels still queued when a test stops go away with the worker.
    connect(
        m_TestThread, &VoiceTestThread::sig_VolumeChanged, m_TestThread,
        [this](int volume) { ui->view_mic_volume->setVolumeValue(volume); }, Qt::QueuedConnection);
    m_TestThread->start();
}

void VoiceSettingWidget::stopMicTest()
{
    // The worker reads the capture stream, and stopping the capture object releases that stream:
    // the worker leaves its loop first, and only then does the capture stop.
    if (m_TestThread) {
        m_TestThread->setRunning(false);
        m_TestThread->wait();
        // Its thread has finished; deleting it now also drops the levels it queued last, so they
        // cannot reach the meter after a restart.
        delete m_TestThread;
        m_TestThread = nullptr;
        qCDebug(lcSettings) << "stopMicTest: the microphone test has stopped";
    }
    releaseAudioInput();
}

void VoiceSettingWidget::releaseAudioInput()
{
    if (!m_AudioInput)
        return;
    m_AudioInput->stop();
    // The capture object processes pending events while it is destroyed. Destroyed as a child of
    // a page that is itself being destroyed, that would deliver events to half-destroyed widgets,
    // so it leaves the page and goes from the event loop.
    m_AudioInput->setParent(nullptr);
    m_AudioInput->deleteLater();
    m_AudioInput = nullptr;
}
