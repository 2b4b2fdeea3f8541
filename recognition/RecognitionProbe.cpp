#include "RecognitionProbe.h"

#include "Logging.h"
#include "ResultParser.h"
#include "ServiceErrors.h"
#include "StartFrame.h"

#include <QList>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>

RecognitionProbe::RecognitionProbe(QObject *parent)
    : QObject(parent)
    , m_HandshakeTimer(new QTimer(this))
    , m_ChunkTimer(new QTimer(this))
    , m_QuietTimer(new QTimer(this))
{
    m_HandshakeTimer->setSingleShot(true);
    m_QuietTimer->setSingleShot(true);
    m_ChunkTimer->setTimerType(Qt::PreciseTimer);
    setTimings(kHandshakeTimeoutMs, kChunkIntervalMs, kQuietMs);

    connect(m_HandshakeTimer, &QTimer::timeout, this, [this] { finish(false, tr("连接超时")); });
    connect(m_ChunkTimer, &QTimer::timeout, this, &RecognitionProbe::sendChunk);
    connect(m_QuietTimer, &QTimer::timeout, this, [this] { finish(true, tr("可以使用")); });
}

RecognitionProbe::~RecognitionProbe()
{
    dropSocket();
}

void RecognitionProbe::setTimings(int handshakeTimeoutMs, int chunkIntervalMs, int quietMs)
{
    m_HandshakeTimer->setInterval(handshakeTimeoutMs);
    m_ChunkTimer->setInterval(chunkIntervalMs);
    m_QuietTimer->setInterval(quietMs);
}

void RecognitionProbe::start(const ServiceSettings &values)
{
    cancel();
    if (!values.recognitionUrl.isValid() || values.recognitionUrl.host().isEmpty()) {
        // Reported on a later pass, as every other outcome is: the caller may not expect an
        // answer from inside start().
        const quint64 attempt = m_Attempt;
        QMetaObject::invokeMethod(
            this,
            [this, attempt] {
                if (m_Attempt == attempt)
                    emit sig_Finished(false, tr("识别服务地址无效"));
            },
            Qt::QueuedConnection);
        return;
    }

    m_Connected = false;
    m_CertificateRejected = false;
    m_ChunksSent = 0;
    m_Socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    // TLS errors are never ignored: a certificate that does not verify fails the test.
    m_Socket->setSslConfiguration(values.sslConfiguration());
    connect(m_Socket, &QWebSocket::connected, this, &RecognitionProbe::onConnected);
    connect(m_Socket, &QWebSocket::textMessageReceived, this, &RecognitionProbe::onTextMessage);
    connect(m_Socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &RecognitionProbe::onSocketError);
    connect(m_Socket, &QWebSocket::disconnected, this, &RecognitionProbe::onDisconnected);
    connect(m_Socket, &QWebSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        qCDebug(lcRecognition) << "probe sslErrors:" << errors;
        m_CertificateRejected = true;
    });

    m_StartFrame = StartFrame::text(values.recognitionAppId, values.recognitionAppKey);
    qCDebug(lcRecognition) << "probe open:" << values.recognitionUrl.toDisplayString()
                           << StartFrame::forLog(values.recognitionAppId, values.recognitionAppKey);
    m_HandshakeTimer->start();
    m_Socket->open(values.recognitionUrl);
}

void RecognitionProbe::cancel()
{
    ++m_Attempt;
    m_HandshakeTimer->stop();
    m_ChunkTimer->stop();
    m_QuietTimer->stop();
    dropSocket();
}

void RecognitionProbe::onConnected()
{
    m_Connected = true;
    m_HandshakeTimer->stop();
    m_Socket->sendTextMessage(m_StartFrame);
    m_Socket->flush();
    m_ChunkTimer->start();
}

void RecognitionProbe::sendChunk()
{
    m_Socket->sendBinaryMessage(QByteArray(kChunkBytes, '\0'));
    m_Socket->flush();
    if (++m_ChunksSent < kChunks)
        return;
    m_ChunkTimer->stop();
    m_QuietTimer->start();
}

void RecognitionProbe::onTextMessage(const QString &message)
{
    const RecognitionMessage parsed = ResultParser::parse(message);
    if (parsed.kind == RecognitionMessage::Kind::ServiceError)
        finish(false, ServiceErrors::recognitionError(parsed.errNo, parsed.errMsg));
}

void RecognitionProbe::onSocketError(QAbstractSocket::SocketError error)
{
    qCDebug(lcRecognition) << "probe error:" << error << m_Socket->errorString();
    if (m_Connected) {
        // The connection ended after it was open: told by onDisconnected().
        return;
    }
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        finish(false, tr("找不到服务器"));
        break;
    case QAbstractSocket::ConnectionRefusedError:
        finish(false, tr("服务器拒绝了连接"));
        break;
    case QAbstractSocket::SocketTimeoutError:
        finish(false, tr("连接超时"));
        break;
    case QAbstractSocket::SslHandshakeFailedError:
        finish(false, m_CertificateRejected ? tr("服务器的证书不受信任")
                                            : tr("安全连接失败：%1").arg(m_Socket->errorString()));
        break;
    default:
        if (m_CertificateRejected)
            finish(false, tr("服务器的证书不受信任"));
        else
            finish(false, tr("连接失败：%1").arg(m_Socket->errorString()));
        break;
    }
}

void RecognitionProbe::onDisconnected()
{
    if (!m_Connected) {
        // A failed attempt: its error may come right after; it is told if it comes in time.
        const quint64 attempt = m_Attempt;
        QMetaObject::invokeMethod(
            this,
            [this, attempt] {
                if (!m_Socket || m_Attempt != attempt)
                    return;
                finish(false, m_CertificateRejected ? tr("服务器的证书不受信任")
                                                    : tr("连接失败：%1").arg(m_Socket->errorString()));
            },
            Qt::QueuedConnection);
        return;
    }
    const QString reason = m_Socket->closeReason().trimmed().left(200);
    if (reason.isEmpty())
        finish(false, tr("识别服务关闭了连接"));
    else
        finish(false, tr("识别服务关闭了连接（%1）").arg(reason));
}

void RecognitionProbe::finish(bool works, const QString &message)
{
    if (!m_Socket)
        return;
    cancel();
    qCDebug(lcRecognition) << "probe finished:" << works << message;
    // Last: a receiver may start another test or delete the probe.
    emit sig_Finished(works, message);
}

void RecognitionProbe::dropSocket()
{
    if (!m_Socket)
        return;
    QWebSocket *socket = m_Socket;
    m_Socket = nullptr;
    // Nothing of this test reaches the probe any more, also not the disconnection abort() reports.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    // Possibly inside one of its own signals, and the probe may go right after: the socket leaves
    // the probe and is deleted on a later pass.
    socket->setParent(nullptr);
    socket->deleteLater();
}
