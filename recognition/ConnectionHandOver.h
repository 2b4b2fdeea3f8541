#pragma once

#include "RecognitionProvider.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <memory>

class ConfigManager;
class QTimer;
class QWebSocket;

// The next connection to the recognition service, opened while the one in use still streams:
// the service ends every stream after an hour, so a while before that a second connection is
// opened and sent its START frame, and takes over once its own audio gate has opened. This class
// holds that standby connection until it is taken: it opens it, sends its START frame, gives up a
// handshake that does not complete, and keeps the messages it receives meanwhile. It sends no
// audio and knows nothing of the connection in use.
class ConnectionHandOver : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionHandOver(ConfigManager *config, QObject *parent = nullptr);
    ~ConnectionHandOver() override;

    // Opens a standby connection with the provider's request and opening frame (any earlier one is
    // discarded first). handshakeTimeoutMs: an opening handshake that has not completed in this
    // time is given up (sig_Failed).
    void open(int handshakeTimeoutMs, std::unique_ptr<RecognitionProvider> provider);
    // Closes the standby connection, if any, without a word.
    void discard();
    // A standby connection exists (opening, or open).
    bool isActive() const { return m_Socket != nullptr; }
    // Its START frame went out and its audio gate has opened since: it can take audio.
    bool isReady() const { return m_IsReady; }
    // Milliseconds since its START frame went out; -1 before.
    qint64 msSinceStart() const;

    // Gives the ready connection away: it becomes a child of newParent, no longer watched here;
    // `held` receives the text messages it delivered before, in order, and `provider` its provider.
    QWebSocket *take(QObject *newParent, QStringList *held, std::unique_ptr<RecognitionProvider> *provider);

signals:
    // The standby connection's gate has opened.
    void sig_Ready();
    // The standby connection failed (dropped, or its handshake timed out) and is discarded.
    void sig_Failed(const QString &why);

private:
    void sendStartFrame();
    void fail(const QString &why);

    ConfigManager *m_Config = nullptr;
    QWebSocket *m_Socket = nullptr;
    std::unique_ptr<RecognitionProvider> m_Provider;
    QTimer *m_HandshakeTimer = nullptr;
    QTimer *m_GateTimer = nullptr;
    QElapsedTimer m_SinceStart;
    bool m_IsReady = false;
    QStringList m_Held;
};
