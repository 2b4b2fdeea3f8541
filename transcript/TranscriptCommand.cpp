/*
 * Carries out the command-line transcript actions and turns every outcome into an exit code. run()
 * first reports an option error found while parsing, then dispatches to listing or exporting. Both
 * paths read the file only through TranscriptStore's static functions and write results to out and
 * messages to err as UTF-8 lines. Exporting resolves "last" to the final listed session, reads it,
 * then either renders it to out or hands it to TranscriptExport::writeFile().
 */
#include "TranscriptCommand.h"

#include "TranscriptExport.h"
#include "TranscriptStore.h"

#include <QCoreApplication>
#include <QIODevice>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TranscriptCommand", text);
}

// Writes the message with a line end to err and passes the code through, so each failure path is a
// single return statement.
int fail(QIODevice *err, const QString &message, int code)
{
    err->write(message.toUtf8() + '\n');
    return code;
}

// Formats end minus start as H:MM:SS with unpadded hours. For example, 3725 s gives "1:02:05". An
// end before the start is clamped to "0:00:00".
QString duration(const TranscriptSession &session)
{
    if (!session.start.isValid() || !session.end.isValid())
        return QStringLiteral("-");
    const qint64 seconds = qMax<qint64>(0, session.start.secsTo(session.end));
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

int listSessions(const QString &filePath, QIODevice *out, QIODevice *err)
{
    QString error;
    // A file that does not exist yields an empty list and no error, so nothing is printed and the
    // exit code is Success.
    const QVector<TranscriptSession> sessions = TranscriptStore::listSessions(filePath, &error);
    if (!error.isEmpty())
        return fail(err, error, TranscriptCommand::Failure);
    QByteArray bytes;
    for (const TranscriptSession &session : sessions)
        bytes += TranscriptCommand::listLine(session).toUtf8() + '\n';
    // A short write counts as a failure, so a closed pipe gives exit code 1 instead of passing a
    // partial listing off as success.
    if (out->write(bytes) != bytes.size())
        return fail(err, tr("无法写入标准输出：%1").arg(out->errorString()), TranscriptCommand::Failure);
    return TranscriptCommand::Success;
}

int exportSession(const TranscriptRequest &request, const QString &filePath, QIODevice *out, QIODevice *err)
{
    TranscriptExport::Format format;
    // The format is checked before the file is opened, so an unknown format is a usage error (2)
    // even when the transcripts cannot be read.
    if (!TranscriptExport::formatFromName(request.format, &format))
        return fail(err, tr("未知格式“%1”：可用 txt、srt、vtt 或 csv").arg(request.format),
                    TranscriptCommand::UsageError);

    qint64 id = 0;
    if (request.session == QLatin1String("last")) {
        QString error;
        const QVector<TranscriptSession> sessions = TranscriptStore::listSessions(filePath, &error);
        if (!error.isEmpty())
            return fail(err, error, TranscriptCommand::Failure);
        if (sessions.isEmpty())
            return fail(err, tr("记录中还没有会话"), TranscriptCommand::Failure);
        // listSessions() orders by start time and then id, so the last element is the session that
        // started most recently.
        id = sessions.constLast().id;
    } else {
        bool ok = false;
        id = request.session.toLongLong(&ok);
        // Non-numbers, zero and negative values are refused as usage errors before the file is
        // touched.
        if (!ok || id <= 0)
            return fail(err,
                        tr("“%1”不是会话编号：请用 last 或 --list-sessions 列出的编号").arg(request.session),
                        TranscriptCommand::UsageError);
    }

    Transcript transcript;
    QString error;
    if (!TranscriptStore::readSession(filePath, id, &transcript, &error))
        return fail(err, tr("会话 %1：%2").arg(id).arg(error), TranscriptCommand::Failure);

    if (request.output.isEmpty() || request.output == QLatin1String("-")) {
        const QByteArray bytes = TranscriptExport::render(transcript, format);
        if (out->write(bytes) != bytes.size())
            return fail(err, tr("无法写入标准输出：%1").arg(out->errorString()), TranscriptCommand::Failure);
        return TranscriptCommand::Success;
    }
    if (!TranscriptExport::writeFile(request.output, transcript, format, &error))
        return fail(err, error, TranscriptCommand::Failure);
    return TranscriptCommand::Success;
}

} // namespace

namespace TranscriptCommand {

QString listLine(const TranscriptSession &session)
{
    QString firstWords = session.firstWords;
    // Replacing tabs and line breaks keeps the tab-separated fields intact and keeps each session
    // on one line.
    for (QChar &c : firstWords) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    }
    const QString start = session.start.isValid()
                              ? session.start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                              : QStringLiteral("-");
    const QString pairs =
        session.pairs.isEmpty() ? QStringLiteral("-") : session.pairs.join(QLatin1Char(','));
    return QStringList{QString::number(session.id),
                       start,
                       duration(session),
                       QString::number(session.sentenceCount),
                       pairs,
                       firstWords}
        .join(QLatin1Char('\t'));
}

int run(const TranscriptRequest &request, const QString &filePath, QIODevice *out, QIODevice *err)
{
    // A parse error wins over any action. A request carrying both an error and an action only
    // prints the error and exits with 2.
    if (!request.error.isEmpty())
        return fail(err, request.error, UsageError);
    switch (request.action) {
    case TranscriptRequest::Action::ListSessions:
        return listSessions(filePath, out, err);
    case TranscriptRequest::Action::Export:
        return exportSession(request, filePath, out, err);
    // None asks for no transcript action, so run() returns Success without writing anything.
    case TranscriptRequest::Action::None:
        break;
    }
    return Success;
}

} // namespace TranscriptCommand
