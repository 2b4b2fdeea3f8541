#pragma once

#include <QString>
#include <QTemporaryDir>

// Gives a test process private data, config and cache folders (so ConfigManager::instance()
// works on a config.ini of its own) and the offscreen platform unless another is asked for.
// Must exist before the application object.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    // The process's private temporary root folder.
    static QString root();
    // A fresh folder under root().
    static QString makeFolder(const QString &name);

private:
    QTemporaryDir m_Dir;
};
