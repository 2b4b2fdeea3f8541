#include "StandInConfig.h"

#include "TestCertificates.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

QString programConfigPath(const QString &dataHome)
{
    return QDir(dataHome).filePath(QStringLiteral("talvik-captions/config.ini"));
}

bool writeStandInConfig(const QString &path, const QUrl &recognition, const QUrl &translation,
                        const QMap<QString, QString> &general, const QMap<QString, QString> &service)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QSettings config(path, QSettings::IniFormat);
    // Written before beginGroup, so these keys land in [General].
    for (auto it = general.cbegin(); it != general.cend(); ++it)
        config.setValue(it.key(), it.value());
    config.beginGroup(QStringLiteral("service"));
    config.setValue(QStringLiteral("recognitionUrl"), recognition.toString());
    config.setValue(QStringLiteral("translationUrl"), translation.toString());
    config.setValue(QStringLiteral("caCertificates"), TestCertificates::instance().caFile());
    // Set after the fixed keys, so a service entry with the same name overrides them.
    for (auto it = service.cbegin(); it != service.cend(); ++it)
        config.setValue(it.key(), it.value());
    config.endGroup();
    // sync() writes to disk now, so status() can report a failed write.
    config.sync();
    return config.status() == QSettings::NoError;
}
