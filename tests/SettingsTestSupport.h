#pragma once

// Small helpers shared by the tests of the settings window and its pages.

#include "ConfigManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStringList>
#include <QTranslator>

#include <memory>

// The [General] values of the process's config.ini as they are on disk now, after the store's
// pending writes are flushed.
inline QMap<QString, QString> configOnDisk()
{
    ConfigManager::instance()->sync();
    QMap<QString, QString> values;
    QFile file(ConfigManager::instance()->filePath());
    if (!file.open(QIODevice::ReadOnly))
        return values;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)).trimmed());
    }
    return values;
}

// Record streams the process's sound server serves now: one per open capture. -1 when the
// server cannot be asked.
inline int recordStreams()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"),
                {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    if (!pactl.waitForFinished(10000) || pactl.exitStatus() != QProcess::NormalExit || pactl.exitCode() != 0)
        return -1;
    int streams = 0;
    const QList<QByteArray> lines = pactl.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.trimmed().isEmpty())
            ++streams;
    }
    return streams;
}

// The interface language of widgets built from now on ("zh" or "en"), as start-up installs it.
class InterfaceLanguage
{
public:
    ~InterfaceLanguage() { reset(); }

    bool use(const QString &language)
    {
        reset();
        m_Translator.reset(new QTranslator);
        if (!m_Translator->load(QStringLiteral(":/resources/tr_%1.qm").arg(language)))
            return false;
        return QCoreApplication::installTranslator(m_Translator.get());
    }

    void reset()
    {
        if (m_Translator)
            QCoreApplication::removeTranslator(m_Translator.get());
        m_Translator.reset();
    }

private:
    std::unique_ptr<QTranslator> m_Translator;
};

// Collects, while it exists, every message about a thread object destroyed or misused while its
// thread runs ("QThread: Destroyed while thread is still running" and the like). Messages are
// passed on to the previous handler as well.
class ThreadMisuseCatcher
{
public:
    ThreadMisuseCatcher()
    {
        s_Caught.clear();
        s_Previous = qInstallMessageHandler(&ThreadMisuseCatcher::handle);
    }
    ~ThreadMisuseCatcher() { qInstallMessageHandler(s_Previous); }
    ThreadMisuseCatcher(const ThreadMisuseCatcher &) = delete;
    ThreadMisuseCatcher &operator=(const ThreadMisuseCatcher &) = delete;

    static QStringList caught()
    {
        QMutexLocker lock(&s_Mutex);
        return s_Caught;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type != QtDebugMsg && type != QtInfoMsg &&
            (message.contains(QLatin1String("QThread")) ||
             message.contains(QLatin1String("thread is still running")) ||
             message.contains(QLatin1String("different thread")))) {
            QMutexLocker lock(&s_Mutex);
            s_Caught.append(message);
        }
        if (s_Previous)
            s_Previous(type, context, message);
    }

    static inline QtMessageHandler s_Previous = nullptr;
    static inline QMutex s_Mutex;
    static inline QStringList s_Caught;
};
