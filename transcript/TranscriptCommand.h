#pragma once

#include "Transcript.h"

#include <QString>

class QIODevice;

// Runs a transcript request from the command line against a transcripts file, without any window.
//
// --list-sessions writes one line a session, oldest first (so the last line is the session
// "--export last" takes), its fields separated by a tab:
//   id, start (local time, "yyyy-MM-dd HH:mm:ss"), length ("H:MM:SS", "-" while the session goes
//   on or when it never ended), number of sentences, language pairs ("zh-en,en-zh", "-" for none),
//   the beginning of its first sentence (tabs and line breaks as spaces).
// A file without sessions lists nothing. --export writes the session's bytes exactly as
// TranscriptExport::render() gives them to out, or with -o FILE through TranscriptExport::writeFile().
//
// Messages go to err, one line each, UTF-8, in the interface language. The exit code is 0 on
// success, 2 when the options are wrong (missing value, unknown format, not a session id), and 1
// when the transcripts cannot be read, the session does not exist, or the output cannot be written.
namespace TranscriptCommand {

constexpr int Success = 0;
constexpr int Failure = 1;
constexpr int UsageError = 2;

int run(const TranscriptRequest &request, const QString &filePath, QIODevice *out, QIODevice *err);

// One line of --list-sessions, without its line end.
QString listLine(const TranscriptSession &session);

} // namespace TranscriptCommand
