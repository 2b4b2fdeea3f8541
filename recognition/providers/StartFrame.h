#pragma once

#include <QString>

// The START text frame that opens a recognition stream on a new connection.
namespace StartFrame {

// The frame exactly as it goes on the wire. The key is inserted as it is: the caller makes sure it
// holds nothing JSON would need escaped.
QString text(qint64 appId, const QString &appKey);
// The same frame with the key masked (its first two characters, then "***"; only "***" for a key
// of four characters or fewer), for log lines.
QString forLog(qint64 appId, const QString &appKey);

} // namespace StartFrame
