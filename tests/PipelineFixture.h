#pragma once

// Helpers shared by the pipeline tests: a log recorder and config.ini writing.

#include <QDir>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

// Records every log line of the process (all threads) while it exists; lines still reach the
// previous handler, so they show in the test output.
class LogRecorder
{
public:
    LogRecorder()
    {
        s_Current = this;
        m_Previous = qInstallMessageHandler(&LogRecorder::handle);
    }
    ~LogRecorder()
    {
        qInstallMessageHandler(m_Previous);
        s_Current = nullptr;
    }
    LogRecorder(const LogRecorder &) = delete;
    LogRecorder &operator=(const LogRecorder &) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&m_Mutex);
        return m_Lines;
    }
    // Lines that start with the label (a category's lines start with their label text).
    QStringList withLabel(const QString &label) const
    {
        QStringList found;
        const QStringList all = lines();
        for (const QString &line : all) {
            if (line.startsWith(label))
                found.append(line);
        }
        return found;
    }
    int count(const QString &label) const { return withLabel(label).size(); }
    void clear()
    {
        QMutexLocker lock(&m_Mutex);
        m_Lines.clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (LogRecorder *recorder = s_Current) {
            QMutexLocker lock(&recorder->m_Mutex);
            recorder->m_Lines.append(message);
        }
        if (s_Current && s_Current->m_Previous)
            s_Current->m_Previous(type, context, message.size() > 600 ? message.left(600) : message);
    }

    static inline LogRecorder *s_Current = nullptr;
    QtMessageHandler m_Previous = nullptr;
    mutable QMutex m_Mutex;
    QStringList m_Lines;
};

// Writes config.ini into `folder`: the general keys, then a [service] group; every value quoted
// as QSettings writes strings that need it. Returns the file's path.
inline QString writeConfigIni(const QString &folder, const QMap<QString, QString> &service,
                              const QMap<QString, QString> &general = {})
{
    const auto quoted = [](QString value) -> QString {
        value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        value.replace(QLatin1Char('"'), QLatin1String("\\\""));
        return QLatin1Char('"') + value + QLatin1Char('"');
    };
    QString text = QStringLiteral("[General]\n");
    for (auto it = general.cbegin(); it != general.cend(); ++it)
        text += it.key() + QLatin1Char('=') + quoted(it.value()) + QLatin1Char('\n');
    text += QStringLiteral("\n[service]\n");
    for (auto it = service.cbegin(); it != service.cend(); ++it)
        text += it.key() + QLatin1Char('=') + quoted(it.value()) + QLatin1Char('\n');
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("config.ini"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
    return path;
}
