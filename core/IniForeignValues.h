#pragma once

#include <QByteArray>

// QSettings turns an INI value that reads "@Variant(...)" or "@DateTime(...)" into whatever type
// its QDataStream payload names, and a damaged payload can ask for gigabytes and stop the program
// at every start. The store only ever writes strings, integers and booleans, so such values are
// never ours. Returns the file without the lines that hold one, spelled in any way QSettings'
// INI reader accepts: quoted, in a list, with the '@' or any other letter escaped (\x40, \100).
// `dropped`, when given, receives how many lines were taken out.
QByteArray withoutForeignIniValues(const QByteArray &file, int *dropped = nullptr);
