#include "SecretStore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QTimer>

#include <qt5keychain/keychain.h>

namespace {

// One read or write: first asks the Secret Service whether its default collection is locked
// (a property read never prompts), then runs one QtKeychain job per key, one after the other.
// Ends once, by success, by the first failure or by the time limit. Jobs are not children of the
// operation: one still running when the operation ends deletes itself when it finishes, and its
// late answer goes nowhere.
class KeyringOperation : public QObject
{
public:
    struct Step
    {
        QString key;
        enum
        {
            Read,
            Write,
            Delete
        } action;
        QString value;
    };
    using Done = std::function<void(SecretStore::Status, const SecretStore::Secrets &, const QString &)>;

    KeyringOperation(QList<Step> steps, std::chrono::milliseconds timeout, Done done, QObject *parent)
        : QObject(parent)
        , m_Steps(std::move(steps))
        , m_Done(std::move(done))
    {
        m_Timer.setSingleShot(true);
        connect(&m_Timer, &QTimer::timeout, this, [this] {
            finish(SecretStore::Status::NoKeyring, QStringLiteral("the keyring did not answer in time"));
        });
        m_Timer.start(timeout);
    }

    void start()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            finish(SecretStore::Status::NoKeyring, QStringLiteral("no session bus"));
            return;
        }
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"),
            QStringLiteral("/org/freedesktop/secrets/aliases/default"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
        const int limit = static_cast<int>(m_Timer.remainingTime());
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, qMax(1, limit)), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            const QDBusPendingReply<QDBusVariant> reply = *call;
            if (reply.isError()) {
                // No Secret Service, or one without a default collection (creating one would prompt).
                finish(SecretStore::Status::NoKeyring, reply.error().name());
            } else if (reply.value().variant().toBool()) {
                finish(SecretStore::Status::Locked, QStringLiteral("the default collection is locked"));
            } else {
                next();
            }
        });
    }

private:
    void next()
    {
        if (m_Steps.isEmpty()) {
            finish(SecretStore::Status::Ok, QString());
            return;
        }
        const Step step = m_Steps.takeFirst();
        QKeychain::Job *job = nullptr;
        if (step.action == Step::Read) {
            job = new QKeychain::ReadPasswordJob(SecretStore::serviceName());
        } else if (step.action == Step::Write) {
            auto *write = new QKeychain::WritePasswordJob(SecretStore::serviceName());
            write->setTextData(step.value);
            job = write;
        } else {
            job = new QKeychain::DeletePasswordJob(SecretStore::serviceName());
        }
        job->setKey(step.key);
        job->setAutoDelete(true);
        // Never a plain-text file of QtKeychain's own: where the keys go is the user's choice.
        job->setInsecureFallback(false);
        connect(job, &QKeychain::Job::finished, this, [this, step](QKeychain::Job *finished) {
            switch (finished->error()) {
            case QKeychain::NoError:
                if (step.action == Step::Read)
                    m_Secrets.insert(step.key,
                                     static_cast<QKeychain::ReadPasswordJob *>(finished)->textData());
                next();
                break;
            case QKeychain::EntryNotFound:
                // Nothing to read, or nothing to delete.
                next();
                break;
            case QKeychain::AccessDenied:
                finish(SecretStore::Status::Locked, finished->errorString());
                break;
            case QKeychain::NoBackendAvailable:
            case QKeychain::NotImplemented:
                finish(SecretStore::Status::NoKeyring, finished->errorString());
                break;
            default:
                finish(SecretStore::Status::Failed, finished->errorString());
                break;
            }
        });
        job->start();
    }

    void finish(SecretStore::Status status, const QString &detail)
    {
        if (!m_Done)
            return;
        m_Timer.stop();
        const Done done = std::move(m_Done);
        m_Done = nullptr;
        deleteLater();
        done(status, status == SecretStore::Status::Ok ? m_Secrets : SecretStore::Secrets(), detail);
    }

    QList<Step> m_Steps;
    Done m_Done;
    QTimer m_Timer;
    SecretStore::Secrets m_Secrets;
};

} // namespace

QString SecretStore::serviceName()
{
    return QStringLiteral("talvik-captions");
}

SecretStore::SecretStore(QObject *parent)
    : QObject(parent)
{}

void SecretStore::read(const QStringList &keys, ReadDone done)
{
    QList<KeyringOperation::Step> steps;
    for (const QString &key : keys)
        steps.append({key, KeyringOperation::Step::Read, QString()});
    auto *operation = new KeyringOperation(steps, m_Timeout, std::move(done), this);
    // Started from the event loop, so that `done` never runs inside read().
    QTimer::singleShot(0, operation, [operation] { operation->start(); });
}

void SecretStore::write(const Secrets &secrets, WriteDone done)
{
    QList<KeyringOperation::Step> steps;
    for (auto it = secrets.cbegin(); it != secrets.cend(); ++it) {
        steps.append({it.key(),
                      it.value().isEmpty() ? KeyringOperation::Step::Delete : KeyringOperation::Step::Write,
                      it.value()});
    }
    auto *operation = new KeyringOperation(
        steps, m_Timeout,
        [done = std::move(done)](Status status, const Secrets &, const QString &detail) {
            done(status, detail);
        },
        this);
    QTimer::singleShot(0, operation, [operation] { operation->start(); });
}
