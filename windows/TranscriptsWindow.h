#pragma once

#include "Transcript.h"

#include <QVector>
#include <QWidget>

class QPushButton;
class QTableWidget;
class TranscriptSaver;

// The past sessions of a transcripts file, newest first (start, length, sentences, language
// pairs, first words), with export and delete for the selected one.
class TranscriptsWindow : public QWidget
{
    Q_OBJECT

public:
    explicit TranscriptsWindow(const QString &storeFile, QWidget *parent = nullptr);

    TranscriptSaver *saver() const { return m_Saver; }
    // Reads the file again.
    void refresh();

private:
    // The session of the selected row; 0 without a selection.
    qint64 selectedSession() const;
    void exportSelected();
    // Asks first; deletes and refreshes once the user agrees.
    void deleteSelected();
    void updateButtons();

    const QString m_StoreFile;
    QTableWidget *m_Table;
    QPushButton *m_ExportButton;
    QPushButton *m_DeleteButton;
    TranscriptSaver *m_Saver;
    QVector<TranscriptSession> m_Sessions;
};
