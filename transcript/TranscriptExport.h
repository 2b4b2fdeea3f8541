#pragma once

#include "Transcript.h"

#include <QByteArray>
#include <QString>

// A session's transcript written out as a file a person, a video player or a spreadsheet reads.
//
// Every format is UTF-8. Text goes out as it was spoken: markup in a sentence is text, and a
// sentence is never rewritten beyond what its format needs:
//
// Text   (.txt) Three lines a sentence: the sentence, its translation, an empty line. The
//        translation line is empty when there is none: still being translated or failed (the
//        transcript is read as prose; a failure note would read as part of it). Line breaks
//        inside a sentence or translation become one space, so the layout stays three lines.
//        LF line ends, no byte order mark.
// SRT    (.srt) One cue a sentence: its number (1, 2, ... in the file), "HH:MM:SS,mmm -->
//        HH:MM:SS,mmm", the sentence, the translation when there is one, an empty line. CRLF
//        line ends, no byte order mark. SRT has no escapes, so "<" and "&" are written as they
//        are (a player may take "<i>" for italics).
// WebVTT (.vtt) "WEBVTT", an empty line, then per sentence: its sequence number as the cue's
//        identifier, "HH:MM:SS.mmm --> HH:MM:SS.mmm", the sentence, the translation when there is
//        one, an empty line. "&", "<" and ">" are written "&amp;", "&lt;" and "&gt;" (so "-->"
//        never appears in a cue's text). LF line ends, no byte order mark.
//        In both subtitle formats line breaks inside a sentence or translation become one space
//        (an empty line would end the cue), and a sentence without text or translation has no cue.
// CSV    (.csv) RFC 4180: a header row "sequence,first_heard,final,text,translation,from,to,
//        translation_failed", then one record a sentence. Times as "HH:MM:SS.mmm"; first_heard is
//        empty when the sentence had no partial result; translation_failed is 1 or 0. Text and
//        translation are kept exactly, line breaks included. A field holding a comma, a quote, CR
//        or LF is quoted, quotes doubled; records end with CRLF. The file starts with a UTF-8 byte
//        order mark: without it Excel reads the file in the system's ANSI code page and shows
//        Chinese as garbage; LibreOffice and most CSV readers skip the mark.
//
// Times are relative to the session's start (its first sentence's when the session has none),
// never negative. A subtitle cue runs from when the sentence was first heard (1 s before it
// became final when it had no partial result) until it became final. Cues follow each other: one
// never starts before the previous one ends, and lasts at least MinimumCueMs, so times only grow
// and every cue has end > start.
namespace TranscriptExport {

enum class Format
{
    Text,
    Srt,
    WebVtt,
    Csv
};

constexpr qint64 MinimumCueMs = 500;
constexpr qint64 UnheardLeadMs = 1000;

// "txt", "srt", "vtt", "csv" (any case) -> Format; false for an unknown name.
bool formatFromName(const QString &name, Format *format);
// "txt", "srt", "vtt" or "csv", without the dot.
QString extension(Format format);
// The file's bytes (UTF-8).
QByteArray render(const Transcript &transcript, Format format);
// The file name proposed for a session, from its start in local time, e.g.
// "transcript-2026-12-13-0930.srt"; "transcript.srt" when the start is not known.
QString proposedFileName(const TranscriptSession &session, Format format);
// Writes the file atomically (a temporary file beside it, then renamed over it): afterwards the
// path holds either its old content or the whole export. False, with a message in the interface
// language in *error, when it cannot.
bool writeFile(const QString &path, const Transcript &transcript, Format format, QString *error);

} // namespace TranscriptExport
