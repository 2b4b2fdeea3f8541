#pragma once

#include "ChildProcess.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

// A session bus of the test's own (dbus-daemon on a socket in a temporary folder, nothing
// activatable on it), optionally with a gnome-keyring-daemon serving the Secret Service, its login
// keyring unlocked with a test password. Home, data and runtime folders are temporary, so the
// user's own keyring is never touched. Both daemons end with the fixture (and with the test process).
class PrivateKeyring
{
public:
    enum class Mode
    {
        BusOnly,
        Keyring
    };

    PrivateKeyring() = default;
    ~PrivateKeyring() { stop(); }
    PrivateKeyring(const PrivateKeyring &) = delete;
    PrivateKeyring &operator=(const PrivateKeyring &) = delete;

    // Returns once the bus (and the keyring) answer; on failure errorString() says why.
    bool start(Mode mode);
    void stop();
    // For DBUS_SESSION_BUS_ADDRESS.
    QString busAddress() const { return m_Address; }
    QString errorString() const { return m_Error; }

    // The login collection's lock state as the keyring reports it.
    bool isLocked();
    // Locks the login collection with `secret-tool lock`.
    bool lock();
    // The secret stored for the program's service under `key` ("" when none), read with secret-tool.
    QString lookup(const QString &key);
    // Stores a secret as the program does, with secret-tool.
    bool store(const QString &key, const QString &value);
    // Removes the secret stored under `key`, if any.
    bool clear(const QString &key);

private:
    // Runs a tool on the private bus; returns its standard output, or a null array on failure.
    QByteArray run(const QString &program, const QStringList &arguments, const QByteArray &input = {},
                   int *exitCode = nullptr);

    QTemporaryDir m_Dir;
    std::unique_ptr<ChildProcess> m_Bus;
    std::unique_ptr<ChildProcess> m_Keyring;
    QString m_Address;
    QString m_Error;
};
