#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// The two service keys in the desktop keyring (the Secret Service, through QtKeychain), under the
// service name "talvik-captions". Every operation is asynchronous and gives up after a time limit
// (5 s): a keyring that does not answer counts as no keyring. A locked keyring is reported as such
// before anything is asked of it, so the keyring never prompts for its password on our behalf.
class SecretStore : public QObject
{
    Q_OBJECT

public:
    enum class Status
    {
        Ok,
        NoKeyring, // no Secret Service on the session bus, or it did not answer in time
        Locked,    // the default collection is locked (unlocking would prompt)
        Failed,    // the keyring answered with an error
    };
    Q_ENUM(Status)
    // Key name -> value. A read gives the keys the keyring holds; in a write an empty value
    // removes the key.
    using Secrets = QMap<QString, QString>;
    using ReadDone = std::function<void(Status status, const Secrets &secrets, const QString &detail)>;
    using WriteDone = std::function<void(Status status, const QString &detail)>;

    static QString serviceName();

    explicit SecretStore(QObject *parent = nullptr);

    std::chrono::milliseconds timeout() const { return m_Timeout; }
    void setTimeout(std::chrono::milliseconds timeout) { m_Timeout = timeout; }

    // `done` is called exactly once, from the event loop, unless the store is destroyed first.
    // `detail` says what went wrong, for the log; it never holds a secret.
    void read(const QStringList &keys, ReadDone done);
    // The keys are written one after the other; on a failure the ones before it stay written.
    void write(const Secrets &secrets, WriteDone done);

private:
    std::chrono::milliseconds m_Timeout{5000};
};
