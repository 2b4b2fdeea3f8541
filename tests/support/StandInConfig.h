#pragma once

#include <QMap>
#include <QString>
#include <QUrl>

// The program's config.ini under an XDG data folder (XDG_DATA_HOME), where the program looks for it.
QString programConfigPath(const QString &dataHome);

// Writes the program's config.ini at `path` (making its folder): the given [General] keys and a
// [service] group that points the program at the stand-ins and trusts their test CA, with the
// given further [service] keys.
bool writeStandInConfig(const QString &path, const QUrl &recognition, const QUrl &translation,
                        const QMap<QString, QString> &general = {},
                        const QMap<QString, QString> &service = {});
