#pragma once

// Set-up shared by the fuzz targets: a quiet, private, offline process with an application object.

#include "ConfigManager.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// A broken invariant is reported like a crash, so libFuzzer keeps the input that broke it.
// Details are printed with every character outside printable ASCII as \uXXXX, so that line breaks,
// NULs, replacement characters and lone surrogates in them can be told apart.
[[noreturn]] inline void fail(const char *what, const QString &detail = QString())
{
    QByteArray shown;
    for (const QChar c : detail) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            shown += char(c.unicode());
        else
            shown += "\\u" + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
    }
    std::fprintf(stderr, "fuzz invariant broken: %s %s\n", what, shown.constData());
    std::abort();
}

inline void check(bool condition, const char *what, const QString &detail = QString())
{
    if (!condition)
        fail(what, detail);
}

// The parsers log every message they get. The lines are still formatted, but not written: at
// thousands of inputs a second the terminal would be all the fuzzer measures.
inline void quietMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toUtf8().constData());
        std::abort();
    }
}

inline bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// The fuzzing process: private XDG folders, an offscreen GUI application object that lives to the
// end, no Qt plugins but the platform (so no microphones).
class Process
{
public:
    static Process &setUp(char *argv0)
    {
        static Process process(argv0);
        return process;
    }

    static Process &get() { return setUp(nullptr); }

    QString folder() const { return m_Root.path(); }
    QString filePath(const QString &name) const { return m_Root.filePath(name); }

    // A configuration store on a fixed, valid config.ini: language pair zh -> en and both services
    // on a closed port of 127.0.0.1, so that no request can leave the machine.
    ConfigManager *serviceConfig()
    {
        if (!m_ServiceConfig) {
            const QString path = filePath(QStringLiteral("service-config.ini"));
            writeFile(path, "[General]\n"
                            "Translation_From=zh\n"
                            "Translation_To=en\n"
                            "[service]\n"
                            "recognitionUrl=ws://127.0.0.1:1/realtime_asr\n"
                            "translationUrl=http://127.0.0.1:1/api/trans/vip/translate\n");
            m_ServiceConfig = new ConfigManager(path, m_App);
        }
        return m_ServiceConfig;
    }

private:
    explicit Process(char *argv0)
        : m_Root(QDir::tempPath() + QStringLiteral("/talvik-fuzz-XXXXXX"))
    {
        if (!m_Root.isValid())
            fail("no temporary folder", QDir::tempPath());
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const QString folder = filePath(QString::fromLatin1(name).toLower());
            QDir().mkpath(folder);
            qputenv(name, QFile::encodeName(folder));
        }
        qInstallMessageHandler(quietMessageHandler);

        // A GUI application like the program's own: config.ini values written as "@Variant(...)"
        // are decoded by QSettings into any registered type, GUI types (QPixmap, QImage) included,
        // which need one.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        m_Argv[0] = argv0 ? argv0 : const_cast<char *>("fuzz");
        m_App = new QGuiApplication(m_Argc, m_Argv);
        // No more Qt plugins from here on: without audio plugins the process sees no microphone at
        // all. Asking the machine's sound system for its devices costs tens of milliseconds per
        // configuration store under ASan, more than everything else a fuzz input does.
        const QString noPlugins = filePath(QStringLiteral("no-plugins"));
        QDir().mkpath(noPlugins);
        QCoreApplication::setLibraryPaths({noPlugins});
    }

    QTemporaryDir m_Root;
    int m_Argc = 1;
    char *m_Argv[2] = {nullptr, nullptr};
    // Never destroyed: the configuration store and the caption model outlive every input.
    QGuiApplication *m_App = nullptr;
    ConfigManager *m_ServiceConfig = nullptr;
};

} // namespace fuzz
