#include "SpeechRecognition.h"

#include "ConfigManager.h"
#include "Logging.h"
#include "TranslationManager.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QList>
#include <QSslError>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <climits>

namespace {

const QString kStartFrameTemplate = QStringLiteral(
    "{\"type\":\"START\",\"data\":{\"appid\":%1,\"appkey\":\"%2\", \"dev_pid\": 15372,\"cuid\": \"cuid-1\","
    "\"format\":\"pcm\",\"sample\":16000}}");

} // namespace

SpeechRecognition *SpeechRecognition::instance()
{
    // Created on first use and never destroyed. Its capture thread is stopped when the
    // application object goes: after that the process tears down Qt Multimedia's globals, which
    // the thread would otherwise still be using.
    static SpeechRecognition *const recognizer = [] {
        auto *created = new SpeechRecognition;
        qAddPostRoutine([] { instance()->stopCapture(kExitWaitMs); });
        return created;
    }();
    return recognizer;
}

SpeechRecognition::SpeechRecognition(QObject *parent)
    : SpeechRecognition(ConfigManager::instance(), TranslationDatas::instance(), parent)
{}

SpeechRecognition::SpeechRecognition(ConfigManager *config, TranslationDatas *model, QObject *parent)
    : QObject(parent)
    , m_WebSocket(new QWebSocket(QString(), QWebSocketProtocol::Version13))
    , m_TranslationManager(new TranslationManager(config, this))
    , m_Config(config)
    , m_Model(model)
{
    qRegisterMetaType<QAbstractSocket::SocketError>();
    qRegisterMetaType<QAbstractSocket::SocketState>();
    qRegisterMetaType<QList<QSslError>>();

    // The service is trusted through the system's CAs and the configured extra ones; TLS errors
    // are never ignored, so a certificate that does not verify fails the handshake.
    m_WebSocket->setSslConfiguration(m_Config->serviceSettings().sslConfiguration());

    // Results are handled as whole messages only.
    connect(m_WebSocket, &QWebSocket::textMessageReceived, this, &SpeechRecognition::parseResult,
            Qt::QueuedConnection);
    connect(
        m_WebSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
        [this](QAbstractSocket::SocketError error) {
            qCDebug(lcRecognition) << "QWebSocket::error:" << error << m_WebSocket->errorString();
        },
        Qt::QueuedConnection);
    // Only a disconnection leads to a new connection, but some errors on an open connection (a
    // TLS record that does not decrypt, for one) leave the stream dead while the TCP connection
    // stays up. Such a connection is ended, which then takes the ordinary way to a new one.
    connect(
        m_WebSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
        [this] {
            if (m_WebSocket->state() != QAbstractSocket::ConnectedState)
                return;
            const quint64 attempt = m_ConnectionAttempts;
            QMetaObject::invokeMethod(
                this,
                [this, attempt] {
                    if (attempt == m_ConnectionAttempts &&
                        m_WebSocket->state() != QAbstractSocket::UnconnectedState)
                        m_WebSocket->abort();
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    connect(m_WebSocket, &QWebSocket::connected, this, &SpeechRecognition::sendStartFrame,
            Qt::QueuedConnection);
    // The watchdog follows the socket as it goes: a connection that opens is watched from then on.
    connect(m_WebSocket, &QWebSocket::connected, this, &SpeechRecognition::onSocketConnected,
            Qt::DirectConnection);
    connect(m_WebSocket, &QWebSocket::pong, this, &SpeechRecognition::onHeardFromService,
            Qt::DirectConnection);
    connect(m_WebSocket, &QWebSocket::textFrameReceived, this, &SpeechRecognition::onHeardFromService,
            Qt::DirectConnection);
    connect(m_WebSocket, &QWebSocket::binaryFrameReceived, this, &SpeechRecognition::onHeardFromService,
            Qt::DirectConnection);
    connect(m_WebSocket, &QWebSocket::disconnected, this, &SpeechRecognition::onDisconnected,
            Qt::DirectConnection);
    connect(
        m_WebSocket, &QWebSocket::sslErrors, this,
        [](const QList<QSslError> &errors) { qCDebug(lcRecognition) << "QWebSocket::sslErrors:" << errors; },
        Qt::QueuedConnection);
    connect(
        m_WebSocket, &QWebSocket::stateChanged, this,
        [](QAbstractSocket::SocketState state) {
            qCDebug(lcRecognition) << "QWebSocket::stateChanged:" << state;
        },
        Qt::QueuedConnection);

    connect(m_TranslationManager, &TranslationManager::sig_TranslationFinished, this,
            &SpeechRecognition::onTranslationFinished, Qt::DirectConnection);
    connect(m_TranslationManager, &TranslationManager::sig_TranslationFailed, this,
            &SpeechRecognition::onTranslationFailed, Qt::DirectConnection);

    m_HandshakeTimer = new QTimer(this);
    m_HandshakeTimer->setSingleShot(true);
    m_HandshakeTimer->setTimerType(Qt::PreciseTimer);
    connect(m_HandshakeTimer, &QTimer::timeout, this, &SpeechRecognition::onHandshakeTimeout);
    m_PingTimer = new QTimer(this);
    connect(m_PingTimer, &QTimer::timeout, this, [this] { m_WebSocket->ping(); });
    m_SilenceTimer = new QTimer(this);
    m_SilenceTimer->setSingleShot(true);
    m_SilenceTimer->setTimerType(Qt::PreciseTimer);
    connect(m_SilenceTimer, &QTimer::timeout, this, &SpeechRecognition::onSilenceTimeout);
    setConnectionTimeouts(kHandshakeTimeoutMs, kSilenceTimeoutMs);

    // The language pair is read anew for every result, so only a microphone change matters here.
    connect(m_Config, &ConfigManager::sig_AudioDeviceChanged, this, [this] { m_IsDeviceChanged = true; });
}

SpeechRecognition::~SpeechRecognition()
{
    // The capture loop uses this object: wait for it to leave.
    stopCapture(ULONG_MAX);
    disconnect(m_WebSocket, nullptr, this, nullptr);
    delete m_WebSocket;
}

void SpeechRecognition::stopCapture(unsigned long timeoutMs)
{
    // The capture loop leaves at its next check of the flag, the reconnection path stops.
    m_IsStopped = true;
    if (m_CaptureThread && m_CaptureThread->wait(timeoutMs)) {
        delete m_CaptureThread;
        m_CaptureThread = nullptr;
    }
}

void SpeechRecognition::startRecognition()
{
    if (!m_IsStopped)
        return;
    m_IsStopped = false;
    // Started before the connection opens; whatever it reads before the gate opens is dropped.
    m_CaptureThread = QThread::create([this] { captureAudio(); });
    m_CaptureThread->start();
    openConnection();
}

void SpeechRecognition::setConnectionTimeouts(int handshakeTimeoutMs, int silenceTimeoutMs)
{
    m_HandshakeTimer->setInterval(handshakeTimeoutMs);
    m_SilenceTimer->setInterval(silenceTimeoutMs);
    m_PingTimer->setInterval(qMax(1, silenceTimeoutMs / kPingsPerSilenceTimeout));
}

void SpeechRecognition::openConnection()
{
    m_IsStopped = false;
    ++m_ConnectionAttempts;
    // Started first: an attempt that ends at once stops it again.
    m_HandshakeTimer->start();
    m_WebSocket->open(m_Config->serviceSettings().recognitionUrl);
}

void SpeechRecognition::sendStartFrame()
{
    // Delivered queued: the connection may have dropped again in the meantime.
    if (m_WebSocket->state() != QAbstractSocket::ConnectedState)
        return;
    qCDebug(lcRecognition) << "QWebSocket::connected";
    const ServiceSettings &service = m_Config->serviceSettings();
    const QString frame =
        kStartFrameTemplate.arg(QString::number(service.recognitionAppId), service.recognitionAppKey);
    qCDebug(lcRecognition) << "sendText:" << frame;
    m_WebSocket->sendTextMessage(frame);

    const quint64 start = ++m_StartCount;
    QTimer::singleShot(kAudioGateDelayMs, Qt::PreciseTimer, this, [this, start] {
        // A timer armed for a connection that has dropped since must not open the gate for the
        // next one before that one's own START frame and delay.
        if (start == m_StartCount && m_WebSocket->state() == QAbstractSocket::ConnectedState)
            m_CanSendAudio = true;
    });
}

void SpeechRecognition::onDisconnected()
{
    m_HandshakeTimer->stop();
    m_PingTimer->stop();
    m_SilenceTimer->stop();
    // A new connection gets no audio before its own START frame and gate delay.
    m_CanSendAudio = false;
    ++m_StartCount;
    if (m_IsStopped || m_IsReconnectPending)
        return;
    m_IsReconnectPending = true;
    QTimer::singleShot(kReconnectDelayMs, Qt::PreciseTimer, this, [this] {
        m_IsReconnectPending = false;
        if (!m_IsStopped)
            openConnection();
    });
}

void SpeechRecognition::sendAudio(const QByteArray &chunk)
{
    // The gate is checked again here, on the socket's thread: it may have closed while the
    // chunk was on its way from the capture thread.
    if (m_CanSendAudio)
        m_WebSocket->sendBinaryMessage(chunk);
}

void SpeechRecognition::onSocketConnected()
{
    m_HandshakeTimer->stop();
    m_SinceHeard.start();
    m_SilenceTimer->start();
    m_PingTimer->start();
}

void SpeechRecognition::onHeardFromService()
{
    if (!m_SilenceTimer->isActive())
        return;
    m_SinceHeard.restart();
    m_SilenceTimer->start();
}

void SpeechRecognition::onHandshakeTimeout()
{
    qCDebug(lcRecognition) << "QWebSocket::handshakeTimeout:" << m_HandshakeTimer->interval();
    abandonConnection();
}

void SpeechRecognition::onSilenceTimeout()
{
    qCDebug(lcRecognition) << "QWebSocket::pingTimeout:" << m_SinceHeard.elapsed();
    abandonConnection();
}

void SpeechRecognition::abandonConnection()
{
    // No closing handshake: the peer is not answering. The socket reports the disconnection of
    // an attempt that got anywhere at once, which schedules the next attempt; one that never got
    // anywhere (an open() that failed without a word) reports nothing and is retried all the same.
    m_WebSocket->abort();
    if (!m_IsReconnectPending)
        onDisconnected();
}
