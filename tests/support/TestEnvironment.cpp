/*
 * Creates the process's temporary root, points the XDG data, config and cache variables at folders
 * under it, and keeps root() valid only while this object lives.
 */
#include "TestEnvironment.h"

#include <QDir>

namespace {
QString g_root;
}

TestEnvironment::TestEnvironment()
    : m_Dir(QDir::tempPath() + QStringLiteral("/talvik-test-XXXXXX"))
{
    g_root = m_Dir.path();
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        // The folder is the variable's lowercase name, so XDG_CONFIG_HOME becomes
        // <root>/xdg_config_home.
        const QString folder = makeFolder(QString::fromLatin1(name).toLower());
        qputenv(name, QFile::encodeName(folder));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

TestEnvironment::~TestEnvironment()
{
    g_root.clear();
}

QString TestEnvironment::root()
{
    return g_root;
}

QString TestEnvironment::makeFolder(const QString &name)
{
    QDir dir(g_root);
    dir.mkpath(name);
    return dir.filePath(name);
}
