/*
 * Renders a stored Transcript as plain text, SRT, WebVTT or CSV, and writes it to a file. The
 * subtitle formats go through cues(). cues() turns each sentence into one cue, timed from
 * origin(), and pushes cues forward so they never overlap and each lasts at least MinimumCueMs.
 * Their text is first flattened by oneLine(). The text format uses oneLine() on the sentences
 * directly, and CSV keeps them unflattened. render() picks the renderer and encodes UTF-8, and
 * writeFile() wraps it in a QSaveFile.
 */
#include "TranscriptExport.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>

#include <algorithm>

namespace TranscriptExport {
namespace {

QString translate(const char *text)
{
    return QCoreApplication::translate("TranscriptExport", text);
}

// Unicode line and paragraph separators count as breaks along with the ASCII ones, so no kind of
// break can split a subtitle cue or the three-line text layout.
bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: // LF
    case 0x000B: // VT
    case 0x000C: // FF
    case 0x000D: // CR
    case 0x0085: // NEL
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}

// One line of text: every run of line breaks becomes one space, and the ends are trimmed (a line
// of spaces would read as the empty line that ends a cue).
QString oneLine(const QString &text)
{
    QString line;
    line.reserve(text.size());
    bool inBreak = false;
    // Traced: "a\r\n\nb\n" becomes "a b " and then "a b" after trimming. The run of CR, LF, LF
    // produces a single space.
    for (const QChar c : text) {
        if (isLineBreak(c)) {
            if (!inBreak)
                line += QLatin1Char(' ');
            inBreak = true;
        } else {
            line += c;
            inBreak = false;
        }
    }
    return line.trimmed();
}

QString escapedForWebVtt(const QString &line)
{
    QString escaped;
    escaped.reserve(line.size() + 16);
    for (const QChar c : line) {
        // "&" must be escaped first in meaning, not order. Each character is replaced on its own,
        // so an existing "&lt;" in the text becomes "&amp;lt;" and reads back as typed.
        if (c == QLatin1Char('&'))
            escaped += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            escaped += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

// Left-pads with zeros up to width but never truncates, so 123 hours at width 2 stays "123". Every
// caller passes a value clamped at zero, so no minus sign reaches the padding.
void appendDigits(QString &out, qint64 value, int width)
{
    QString digits = QString::number(value);
    if (digits.size() < width)
        out += QString(width - digits.size(), QLatin1Char('0'));
    out += digits;
}

// "HH:MM:SS" plus the separator and milliseconds; hours grow past two digits when they must.
void appendTime(QString &out, qint64 ms, QChar separator)
{
    appendDigits(out, ms / 3600000, 2);
    out += QLatin1Char(':');
    appendDigits(out, ms / 60000 % 60, 2);
    out += QLatin1Char(':');
    appendDigits(out, ms / 1000 % 60, 2);
    out += separator;
    appendDigits(out, ms % 1000, 3);
}

// The moment times are counted from: the session's start, or its earliest sentence's.
QDateTime origin(const Transcript &transcript)
{
    if (transcript.session.start.isValid())
        return transcript.session.start;
    // A sentence without a first-heard time counts as heard UnheardLeadMs before it became final,
    // the same lead cues() gives it. The result stays invalid when no sentence has a valid time,
    // and since() then maps every moment to 0.
    QDateTime earliest;
    for (const TranscriptSentence &sentence : transcript.sentences) {
        const QDateTime first =
            sentence.firstHeard.isValid() ? sentence.firstHeard : sentence.finalAt.addMSecs(-UnheardLeadMs);
        if (first.isValid() && (!earliest.isValid() || first < earliest))
            earliest = first;
    }
    return earliest;
}

qint64 since(const QDateTime &origin, const QDateTime &moment)
{
    // An invalid origin or moment maps to 0 rather than to an offset from nothing. Moments before
    // the origin also clamp to 0, so times are never negative.
    if (!origin.isValid() || !moment.isValid())
        return 0;
    return std::max<qint64>(0, origin.msecsTo(moment));
}

struct Cue
{
    // Both times are in ms from origin(). cues() guarantees end > start and start >= the previous
    // cue's end.
    qint64 start = 0;
    qint64 end = 0;
    QString text;
    QString translation;
};

// The sentences as subtitle cues, one after the other.
QVector<Cue> cues(const Transcript &transcript)
{
    const QDateTime from = origin(transcript);
    QVector<Cue> result;
    result.reserve(transcript.sentences.size());
    qint64 previousEnd = 0;
    for (const TranscriptSentence &sentence : transcript.sentences) {
        Cue cue;
        cue.text = oneLine(sentence.text);
        cue.translation = oneLine(sentence.translation);
        // A sentence that is empty after flattening gets no cue and does not move previousEnd
        // forward.
        if (cue.text.isEmpty() && cue.translation.isEmpty())
            continue;
        // A sentence without a final time is placed at the end of the previous cue, or at 0 for
        // the first one.
        const qint64 finalMs = sentence.finalAt.isValid() ? since(from, sentence.finalAt) : previousEnd;
        const qint64 firstMs = sentence.firstHeard.isValid() ? since(from, sentence.firstHeard)
                                                             : std::max<qint64>(0, finalMs - UnheardLeadMs);
        // Traced with MinimumCueMs 500: a sentence heard at 1000 and final at 1200 gets 1000–1500.
        // The next, heard at 1300 and final at 3000, starts at 1500 because it cannot start before
        // the previous end, and ends at 3000.
        cue.start = std::max(firstMs, previousEnd);
        cue.end = std::max(finalMs, cue.start + MinimumCueMs);
        previousEnd = cue.end;
        result.append(cue);
    }
    return result;
}

QString renderText(const Transcript &transcript)
{
    QString out;
    // Every sentence yields its three lines, even when both text and translation are empty, unlike
    // the subtitle formats. A failed translation shows as an empty line.
    for (const TranscriptSentence &sentence : transcript.sentences) {
        out += oneLine(sentence.text);
        out += QLatin1Char('\n');
        out += oneLine(sentence.translation);
        out += QLatin1String("\n\n");
    }
    return out;
}

QString renderSrt(const Transcript &transcript)
{
    QString out;
    int number = 0;
    for (const Cue &cue : cues(transcript)) {
        // number counts emitted cues from 1, so sentences that were skipped leave no gap in the
        // SRT numbering.
        out += QString::number(++number);
        out += QLatin1String("\r\n");
        appendTime(out, cue.start, QLatin1Char(','));
        out += QLatin1String(" --> ");
        appendTime(out, cue.end, QLatin1Char(','));
        out += QLatin1String("\r\n");
        // An empty line is skipped, so a cue has one or two text lines and then the blank line
        // that ends it.
        for (const QString *line : {&cue.text, &cue.translation}) {
            if (!line->isEmpty()) {
                out += *line;
                out += QLatin1String("\r\n");
            }
        }
        out += QLatin1String("\r\n");
    }
    return out;
}

QString renderWebVtt(const Transcript &transcript)
{
    QString out = QStringLiteral("WEBVTT\n\n");
    int number = 0;
    for (const Cue &cue : cues(transcript)) {
        out += QString::number(++number);
        out += QLatin1Char('\n');
        appendTime(out, cue.start, QLatin1Char('.'));
        out += QLatin1String(" --> ");
        appendTime(out, cue.end, QLatin1Char('.'));
        out += QLatin1Char('\n');
        for (const QString *line : {&cue.text, &cue.translation}) {
            if (!line->isEmpty()) {
                // Escaping happens after oneLine(), and turning "<" and ">" into entities keeps
                // "-->" out of the cue text.
                out += escapedForWebVtt(*line);
                out += QLatin1Char('\n');
            }
        }
        out += QLatin1Char('\n');
    }
    return out;
}

void appendCsvField(QString &out, const QString &field)
{
    // Traced: say "hi" becomes "say ""hi""" inside quotes. A field without a comma, quote, CR or
    // LF is written bare, and an empty field stays empty.
    const bool quoted = field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) ||
                        field.contains(QLatin1Char('\r')) || field.contains(QLatin1Char('\n'));
    if (!quoted) {
        out += field;
        return;
    }
    out += QLatin1Char('"');
    for (const QChar c : field) {
        if (c == QLatin1Char('"'))
            out += QLatin1Char('"');
        out += c;
    }
    out += QLatin1Char('"');
}

QString renderCsv(const Transcript &transcript)
{
    const QDateTime from = origin(transcript);
    // The leading U+FEFF becomes the UTF-8 byte order mark when render() encodes the string. The
    // column order of this header must match the order in which fields are appended below.
    QString out =
        QStringLiteral("\uFEFFsequence,first_heard,final,text,translation,from,to,translation_failed\r\n");
    for (const TranscriptSentence &sentence : transcript.sentences) {
        out += QString::number(sentence.sequence);
        out += QLatin1Char(',');
        // An invalid time leaves an empty cell rather than "00:00:00.000", which is how a missing
        // first_heard shows.
        if (sentence.firstHeard.isValid())
            appendTime(out, since(from, sentence.firstHeard), QLatin1Char('.'));
        out += QLatin1Char(',');
        if (sentence.finalAt.isValid())
            appendTime(out, since(from, sentence.finalAt), QLatin1Char('.'));
        out += QLatin1Char(',');
        // The text is not flattened here: line breaks stay inside quoted fields.
        appendCsvField(out, sentence.text);
        out += QLatin1Char(',');
        appendCsvField(out, sentence.translation);
        out += QLatin1Char(',');
        appendCsvField(out, sentence.from);
        out += QLatin1Char(',');
        appendCsvField(out, sentence.to);
        out += sentence.translationFailed ? QLatin1String(",1\r\n") : QLatin1String(",0\r\n");
    }
    return out;
}

} // namespace

bool formatFromName(const QString &name, Format *format)
{
    static const struct
    {
        const char *name;
        Format format;
    } names[] = {{"txt", Format::Text}, {"srt", Format::Srt}, {"vtt", Format::WebVtt}, {"csv", Format::Csv}};
    for (const auto &entry : names) {
        // The match ignores case, so "SRT" and "Srt" both select Format::Srt. With a null format
        // pointer the call only tests whether the name is known.
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0) {
            if (format)
                *format = entry.format;
            return true;
        }
    }
    return false;
}

QString extension(Format format)
{
    switch (format) {
    case Format::Text:
        return QStringLiteral("txt");
    case Format::Srt:
        return QStringLiteral("srt");
    case Format::WebVtt:
        return QStringLiteral("vtt");
    case Format::Csv:
        return QStringLiteral("csv");
    }
    // Reached only for a value outside the enum, which gets an empty extension.
    return QString();
}

QByteArray render(const Transcript &transcript, Format format)
{
    switch (format) {
    case Format::Text:
        return renderText(transcript).toUtf8();
    case Format::Srt:
        return renderSrt(transcript).toUtf8();
    case Format::WebVtt:
        return renderWebVtt(transcript).toUtf8();
    case Format::Csv:
        return renderCsv(transcript).toUtf8();
    }
    // Reached only for a value outside the enum, which renders as no bytes.
    return QByteArray();
}

QString proposedFileName(const TranscriptSession &session, Format format)
{
    const QString suffix = QLatin1Char('.') + extension(format);
    if (!session.start.isValid())
        return QStringLiteral("transcript") + suffix;
    // Minutes are truncated: a start at 09:30:59 local time gives "...-0930".
    return QStringLiteral("transcript-") +
           session.start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmm")) + suffix;
}

bool writeFile(const QString &path, const Transcript &transcript, Format format, QString *error)
{
    // The path in messages uses the platform's separators.
    const QString shown = QDir::toNativeSeparators(path);
    const auto fail = [error, &shown](const QString &reason) {
        if (error)
            *error = translate("无法导出到“%1”：%2").arg(shown, reason);
        return false;
    };
    // QSaveFile writes to a temporary file, and only commit() puts it in place of path. Any
    // failure before that leaves the old content.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    const QByteArray bytes = render(transcript, format);
    if (file.write(bytes) != bytes.size()) {
        // The reason is taken before cancelWriting(), so the message reports the failed write and
        // not the cancellation.
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

} // namespace TranscriptExport
