/*
 * Writes one session of a transcripts file to a file the user picks. saveCurrent() commits the
 * recorder's pending sentences, then hands over to saveSession(). saveSession() reads the session,
 * proposes a name in the last folder used and in the last format, and asks m_Chooser. It then
 * settles the format from the name, writes the file and remembers the folder and format for next
 * time. Each failure is reported through showError(), which does not block.
 */
#include "TranscriptSaver.h"

#include "TranscriptStore.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStringList>

#include <utility>

namespace {

// The dialog lists the filters in this order, and the chosen filter text is matched back to a
// format through the same list.
const TranscriptExport::Format kFormats[] = {TranscriptExport::Format::Text, TranscriptExport::Format::Srt,
                                             TranscriptExport::Format::WebVtt, TranscriptExport::Format::Csv};

// How long saving waits for the recorder's pending sentences to be committed.
const int kFlushTimeoutMs = 3000;

} // namespace

// The chooser is the real file dialog unless setFileChooser() replaces it. The folder starts at
// the user's documents location.
TranscriptSaver::TranscriptSaver(QWidget *parent)
    : QObject(parent)
    , m_Parent(parent)
    , m_Chooser(&TranscriptSaver::askForFile)
    , m_Folder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
{}

void TranscriptSaver::setFileChooser(FileChooser chooser)
{
    m_Chooser = std::move(chooser);
}

QString TranscriptSaver::filter(TranscriptExport::Format format)
{
    switch (format) {
    case TranscriptExport::Format::Text:
        return tr("纯文本，原文与译文 (*.txt)");
    case TranscriptExport::Format::Srt:
        return tr("SRT 字幕 (*.srt)");
    case TranscriptExport::Format::WebVtt:
        return tr("WebVTT 字幕 (*.vtt)");
    case TranscriptExport::Format::Csv:
        return tr("CSV 表格 (*.csv)");
    }
    // Reached only for a value outside the four formats.
    return QString();
}

TranscriptSaver::Choice TranscriptSaver::askForFile(QWidget *parent, const QString &proposedPath,
                                                    TranscriptExport::Format proposedFormat)
{
    QStringList filters;
    for (const TranscriptExport::Format format : kFormats)
        filters << filter(format);
    // Both in and out: it preselects the proposed format's filter, and the dialog writes the
    // user's chosen filter back into it.
    QString selected = filter(proposedFormat);
    const QString path = QFileDialog::getSaveFileName(parent, tr("保存字幕记录"), proposedPath,
                                                      filters.join(QStringLiteral(";;")), &selected,
                                                      QFileDialog::DontUseNativeDialog);
    // On cancel the path is empty. If the chosen filter matches none, the proposed format is kept.
    Choice choice;
    choice.path = path;
    choice.format = proposedFormat;
    for (const TranscriptExport::Format format : kFormats) {
        if (filter(format) == selected)
            choice.format = format;
    }
    return choice;
}

bool TranscriptSaver::saveCurrent(TranscriptStore *store)
{
    // Session id 0 stands for no session, just as a null store does.
    if (!store || store->currentSessionId() == 0) {
        showError(tr("这次运行还没有字幕记录。"));
        return false;
    }
    // Whatever is not committed yet stays out of the file; the export still holds the rest.
    store->flush(kFlushTimeoutMs);
    return saveSession(store->filePath(), store->currentSessionId());
}

bool TranscriptSaver::saveSession(const QString &storeFile, qint64 id)
{
    Transcript transcript;
    QString error;
    if (!TranscriptStore::readSession(storeFile, id, &transcript, &error)) {
        showError(error.isEmpty() ? tr("无法读取这段字幕记录。") : error);
        return false;
    }

    const QString proposed =
        QDir(m_Folder).filePath(TranscriptExport::proposedFileName(transcript.session, m_Format));
    Choice choice = m_Chooser(m_Parent, proposed, m_Format);
    // Cancelling returns false without a message.
    if (choice.path.isEmpty())
        return false;

    // A name with a known ending decides the format; otherwise the filter's ending is added.
    TranscriptExport::Format format = choice.format;
    // Example: "notes.srt" saved under the text filter keeps its name and becomes SRT. "notes"
    // under the CSV filter becomes "notes.csv". "notes.md" has an ending no format knows, so it
    // becomes "notes.md" with the filter's ending added.
    if (!TranscriptExport::formatFromName(QFileInfo(choice.path).suffix(), &format)) {
        format = choice.format;
        choice.path += QLatin1Char('.') + TranscriptExport::extension(format);
    }
    if (!TranscriptExport::writeFile(choice.path, transcript, format, &error)) {
        showError(error);
        return false;
    }
    // Folder and format are remembered only after a successful write, so a failure leaves the next
    // proposal unchanged.
    m_Folder = QFileInfo(choice.path).absolutePath();
    m_Format = format;
    emit sig_Saved(choice.path);
    return true;
}

void TranscriptSaver::showError(const QString &message)
{
    // Not blocking: the captions go on while the message is shown.
    auto *box =
        new QMessageBox(QMessageBox::Warning, tr("无法保存字幕记录"), message, QMessageBox::Ok, m_Parent);
    box->setObjectName(QStringLiteral("transcriptSaveError"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
