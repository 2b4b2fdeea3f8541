#pragma once

#include "TranscriptExport.h"

#include <QObject>
#include <QString>

#include <functional>

class QWidget;
class TranscriptStore;

// Saves one session's transcript to a file the user picks: asks for the file and its format,
// writes it atomically, and tells the user in a message box when it cannot.
class TranscriptSaver : public QObject
{
    Q_OBJECT

public:
    // Where to save and in which format; an empty path when the user cancelled.
    struct Choice
    {
        QString path;
        TranscriptExport::Format format = TranscriptExport::Format::Text;
    };
    // Asks for the file, proposing proposedPath in proposedFormat.
    using FileChooser = std::function<Choice(QWidget *parent, const QString &proposedPath,
                                             TranscriptExport::Format proposedFormat)>;

    // Dialogs open over parent (which owns the saver).
    explicit TranscriptSaver(QWidget *parent);

    // Replaces the file dialog (tests).
    void setFileChooser(FileChooser chooser);

    // Saves the session that store is recording, after committing what it holds.
    bool saveCurrent(TranscriptStore *store);
    // Saves session id of the transcripts file storeFile.
    bool saveSession(const QString &storeFile, qint64 id);

    // The file dialog's filter for a format, in the interface language.
    static QString filter(TranscriptExport::Format format);
    // The file dialog: a save dialog with a filter for every format.
    static Choice askForFile(QWidget *parent, const QString &proposedPath,
                             TranscriptExport::Format proposedFormat);

signals:
    void sig_Saved(const QString &path);

private:
    void showError(const QString &message);

    QWidget *m_Parent;
    FileChooser m_Chooser;
    QString m_Folder;
    TranscriptExport::Format m_Format = TranscriptExport::Format::Srt;
};
