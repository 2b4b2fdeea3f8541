/*
 * Lists the sessions of one transcripts file in a table and offers export and delete for the
 * selected row. refresh() reads the list with TranscriptStore::listSessions, reverses it and keeps
 * it in m_Sessions. Table row i therefore describes m_Sessions[i], and selectedSession() maps the
 * selection back to an id through that index. Export goes through the owned TranscriptSaver.
 * Delete asks a non-blocking question, deletes in its answer handler, then refreshes. Both buttons
 * are enabled only while some row is selected.
 */
#include "TranscriptsWindow.h"

#include "TranscriptSaver.h"
#include "TranscriptStore.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// ColumnCount stays last, so it equals the number of columns the table is built with.
enum Column
{
    StartColumn,
    LengthColumn,
    SentencesColumn,
    PairsColumn,
    FirstWordsColumn,
    ColumnCount
};

// "0:42", "12:05", "1:02:07"; empty when the session has no known end.
QString lengthText(const TranscriptSession &session)
{
    // Examples: 42 s gives "0:42"; 725 s gives "12:05"; 3727 s is 1 h, 2 min, 7 s and gives
    // "1:02:07". An end before the start is clamped to 0 and gives "0:00".
    if (!session.start.isValid() || !session.end.isValid())
        return QString();
    const qint64 seconds = qMax<qint64>(0, session.start.secsTo(session.end));
    const qint64 hours = seconds / 3600;
    const QString minutesSeconds =
        QStringLiteral("%1:%2")
            .arg(hours > 0 ? QStringLiteral("%1").arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                           : QString::number(seconds / 60))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(minutesSeconds) : minutesSeconds;
}

QTableWidgetItem *item(const QString &text)
{
    auto *cell = new QTableWidgetItem(text);
    // Selectable and enabled but not editable, so cells cannot be typed into.
    cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return cell;
}

} // namespace

TranscriptsWindow::TranscriptsWindow(const QString &storeFile, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_StoreFile(storeFile)
    , m_Table(new QTableWidget(0, ColumnCount, this))
    , m_ExportButton(new QPushButton(tr("导出…"), this))
    , m_DeleteButton(new QPushButton(tr("删除"), this))
    , m_Saver(new TranscriptSaver(this))
{
    setWindowTitle(tr("字幕记录"));
    resize(760, 420);

    m_Table->setObjectName(QStringLiteral("table_sessions"));
    m_Table->setHorizontalHeaderLabels({tr("开始时间"), tr("时长"), tr("句数"), tr("语言"), tr("开头")});
    m_Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_Table->verticalHeader()->hide();
    m_Table->horizontalHeader()->setStretchLastSection(true);
    m_ExportButton->setObjectName(QStringLiteral("btn_export"));
    m_DeleteButton->setObjectName(QStringLiteral("btn_delete"));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ExportButton);
    buttons->addWidget(m_DeleteButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_Table);
    layout->addLayout(buttons);

    connect(m_Table, &QTableWidget::itemSelectionChanged, this, [this] { updateButtons(); });
    // The first click of a double click already selects that row, so the export takes the clicked
    // session.
    connect(m_Table, &QTableWidget::cellDoubleClicked, this, [this] { exportSelected(); });
    connect(m_ExportButton, &QPushButton::clicked, this, [this] { exportSelected(); });
    connect(m_DeleteButton, &QPushButton::clicked, this, [this] { deleteSelected(); });

    refresh();
}

void TranscriptsWindow::refresh()
{
    QString error;
    // A read error is shown as the table's tooltip; an empty error clears an old one.
    m_Sessions = TranscriptStore::listSessions(m_StoreFile, &error);
    // Reversed so that row 0 holds the last session in the file's listing.
    std::reverse(m_Sessions.begin(), m_Sessions.end());
    m_Table->clearContents();
    m_Table->setRowCount(m_Sessions.size());
    const QLocale locale;
    for (int row = 0; row < m_Sessions.size(); ++row) {
        const TranscriptSession &session = m_Sessions.at(row);
        m_Table->setItem(
            row, StartColumn,
            item(locale.toString(session.start.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm"))));
        m_Table->setItem(row, LengthColumn, item(lengthText(session)));
        m_Table->setItem(row, SentencesColumn, item(QString::number(session.sentenceCount)));
        m_Table->setItem(row, PairsColumn, item(session.pairs.join(QStringLiteral(", "))));
        m_Table->setItem(row, FirstWordsColumn, item(session.firstWords));
    }
    m_Table->resizeColumnsToContents();
    m_Table->setToolTip(error);
    // Selecting row 0 enables the buttons through the selection signal. The explicit
    // updateButtons() still covers an empty list, where nothing gets selected.
    if (!m_Sessions.isEmpty())
        m_Table->selectRow(0);
    updateButtons();
}

qint64 TranscriptsWindow::selectedSession() const
{
    const QList<QTableWidgetItem *> selected = m_Table->selectedItems();
    if (selected.isEmpty())
        return 0;
    const int row = selected.first()->row();
    // A selected row without a matching entry counts as no session, the same as no selection.
    return row < m_Sessions.size() ? m_Sessions.at(row).id : 0;
}

void TranscriptsWindow::updateButtons()
{
    const bool any = selectedSession() != 0;
    m_ExportButton->setEnabled(any);
    m_DeleteButton->setEnabled(any);
}

void TranscriptsWindow::exportSelected()
{
    const qint64 id = selectedSession();
    if (id != 0)
        m_Saver->saveSession(m_StoreFile, id);
}

void TranscriptsWindow::deleteSelected()
{
    const qint64 id = selectedSession();
    if (id == 0)
        return;
    auto *box =
        new QMessageBox(QMessageBox::Question, tr("删除字幕记录"), tr("删除所选的字幕记录？删除后无法恢复。"),
                        QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("transcriptDeleteQuestion"));
    // No is the default, so pressing Enter does not delete.
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The id is captured when the question opens, so the session asked about is the one deleted
    // even if the selection changes meanwhile. refresh() runs after a failure too, so the table
    // matches the file.
    connect(box, &QMessageBox::finished, this, [this, id](int result) {
        if (result != QMessageBox::Yes)
            return;
        QString error;
        if (!TranscriptStore::deleteSession(m_StoreFile, id, &error)) {
            auto *failed =
                new QMessageBox(QMessageBox::Warning, tr("删除字幕记录"), error, QMessageBox::Ok, this);
            failed->setAttribute(Qt::WA_DeleteOnClose);
            failed->open();
        }
        refresh();
    });
    box->open();
}
