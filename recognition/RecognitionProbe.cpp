/*
 * Tests one set of service settings once. It opens a WebSocket with the provider's request and
 * sends the provider's opening frame. It then sends kChunks chunks of silence at a fixed pace.
 * Next it either sends the end-of-stream frame and waits for a normal close, or waits quietly for
 * kQuietMs. A service error, a socket error, a timeout or any other close ends the test as a
 * failure. m_Attempt numbers the tests, and cancel() raises it, so queued callbacks of an earlier
 * test do nothing.
 */
#include "RecognitionProbe.h"

#include "Logging.h"
#include "RecognitionProviders.h"
#include "ServiceErrors.h"

#include <QList>
#include <QRegularExpression>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>

// The handshake and quiet timers fire once; the chunk timer repeats, and as a precise timer it
// keeps the chunks evenly paced. The quiet timer counts as success, because nothing went wrong in
// its time.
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

// Used where no socket exists yet, so finish() would return at once. The queued emit is dropped if
// start() or cancel() raised m_Attempt before it runs.
void RecognitionProbe::finishLater(bool works, const QString &message)
{
    // The caller may not expect an answer from inside start().
    const quint64 attempt = m_Attempt;
    QMetaObject::invokeMethod(
        this,
        [this, attempt, works, message] {
            if (m_Attempt == attempt)
                emit sig_Finished(works, message);
        },
        Qt::QueuedConnection);
}

// Any test still running is ended first. A null provider means the chosen service does not
// recognise the spoken language.
void RecognitionProbe::start(const ServiceSettings &values, const QString &spokenLanguage)
{
    cancel();
    m_Provider = RecognitionProviders::create(values, spokenLanguage);
    if (!m_Provider) {
        finishLater(false, tr("所选服务不识别当前的源语言"));
        return;
    }
    const QUrl url = m_Provider->request().url();
    if (!url.isValid() || url.host().isEmpty()) {
        finishLater(false, tr("识别服务地址无效"));
        return;
    }

    m_Connected = false;
    m_CertificateRejected = false;
    m_ChunksSent = 0;
    m_EndSent = false;
    m_Heard.clear();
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
        // Only chooses the wording of the failure that the socket error or disconnection reports.
        m_CertificateRejected = true;
    });

    qCDebug(lcRecognition) << "probe open:" << url.toDisplayString() << m_Provider->openingMessageForLog();
    // Started before open(), so a server that accepts the TCP connection and then stays silent
    // still ends the test.
    m_HandshakeTimer->start();
    m_Socket->open(m_Provider->request());
}

void RecognitionProbe::cancel()
{
    ++m_Attempt;
    m_HandshakeTimer->stop();
    m_ChunkTimer->stop();
    m_QuietTimer->stop();
    dropSocket();
}

// From here on, errors and closes are reported by onDisconnected(), not onSocketError().
void RecognitionProbe::onConnected()
{
    m_Connected = true;
    m_HandshakeTimer->stop();
    const QString opening = m_Provider->openingMessage();
    if (!opening.isEmpty()) {
        m_Socket->sendTextMessage(opening);
        m_Socket->flush();
    }
    m_ChunkTimer->start();
}

void RecognitionProbe::sendChunk()
{
    // Each chunk is kChunkBytes zero bytes, written out at once.
    m_Socket->sendBinaryMessage(QByteArray(kChunkBytes, '\0'));
    m_Socket->flush();
    if (++m_ChunksSent < kChunks)
        return;
    m_ChunkTimer->stop();
    const QString end = m_Provider->endOfStreamMessage();
    // A provider without an end-of-stream frame gets no close to wait for, so the quiet timer
    // decides.
    if (!end.isEmpty()) {
        // The stream ends cleanly: the service sends what it heard and closes.
        m_Socket->sendTextMessage(end);
        m_Socket->flush();
        m_EndSent = true;
        // The handshake timer is reused as the limit for the service's closing handshake; if it
        // runs out, the test fails as a timeout.
        m_HandshakeTimer->start();
        return;
    }
    m_QuietTimer->start();
}

// Only the latest partial or final text is kept, for the success message; a service error ends the
// test at once.
void RecognitionProbe::onTextMessage(const QString &message)
{
    const RecognitionEvent event = m_Provider->read(message);
    if (event.kind == RecognitionEvent::Kind::ServiceError)
        finish(false, ServiceErrors::recognitionError(event.code, event.words));
    else if (event.kind == RecognitionEvent::Kind::Partial || event.kind == RecognitionEvent::Kind::Final)
        m_Heard = event.text;
}

void RecognitionProbe::onSocketError(QAbstractSocket::SocketError error)
{
    qCDebug(lcRecognition) << "probe error:" << error << m_Socket->errorString();
    if (m_Connected) {
        // The connection ended after it was open: told by onDisconnected().
        return;
    }
    // An HTTP answer instead of the upgrade: Qt tells its status only in the error string.
    static const QRegularExpression status(QStringLiteral("status code: (\\d{3}) \\((.*)\\)"));
    const QRegularExpressionMatch match = status.match(m_Socket->errorString());
    // The provider maps the HTTP status to an event. Only a ServiceError gets one of these
    // messages; otherwise the socket error's message is used.
    if (match.hasMatch()) {
        const RecognitionEvent refusal =
            m_Provider->handshakeRefused(match.captured(1).toInt(), match.captured(2).trimmed());
        if (refusal.kind == RecognitionEvent::Kind::ServiceError) {
            switch (refusal.code) {
            case 401:
            case 403:
                finish(false, tr("服务拒绝了密钥（%1）").arg(refusal.code));
                return;
            case 402:
                finish(false, tr("账号余额不足（%1）").arg(refusal.code));
                return;
            case 429:
                finish(false, tr("同时连接的数量过多，请稍后再试（%1）").arg(refusal.code));
                return;
            default:
                finish(false, tr("服务拒绝了连接（%1 %2）").arg(refusal.code).arg(refusal.words));
                return;
            }
        }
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
    // Deferred because the socket's error may be signalled right after the disconnection; if it
    // finishes the test first, m_Socket is null or m_Attempt has changed, and this does nothing.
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
    // Success needs both the end frame sent and a normal close; the heard text is cut to 80
    // characters and the close reason to 200.
    if (m_EndSent && m_Socket->closeCode() == QWebSocketProtocol::CloseCodeNormal) {
        // Ended as asked: the service took the stream.
        if (m_Heard.isEmpty())
            finish(true, tr("可以使用"));
        else
            finish(true, tr("可以使用（听到：%1）").arg(m_Heard.left(80)));
        return;
    }
    if (reason.isEmpty())
        finish(false, tr("识别服务关闭了连接"));
    else
        finish(false, tr("识别服务关闭了连接（%1）").arg(reason));
}

// Without a socket the test is already over, so each test reports at most one outcome through
// here.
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
