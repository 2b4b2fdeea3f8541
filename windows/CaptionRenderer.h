#pragma once

#include <QObject>
#include <QString>
#include <QVector>

class QTextBrowser;
class QTextCursor;
class QTextDocument;
struct TranslationData;

// Keeps a caption view's document equal to what setting the whole caption HTML of the model
// (TranslationDatas::toHtml) would give, while re-rendering only the entries that changed since
// the last update. A caption list grows for the whole run, so re-parsing all of it on every
// partial result would make each refresh slower the longer the session lasts.
//
// The document is kept as a run of segments. A segment is a short run of entries that the HTML
// importer lays out independently of its neighbours: it ends with an entry whose last line shows
// text (a status note or a non-blank translation). An entry whose last line is blank shares its
// blocks with the entries after it, so it is always rendered together with them. Each segment
// is parsed on its own, wrapped exactly as the whole document wraps its entries, and its blocks
// are copied into the view's document with their block and character formats. A segment after
// the first is parsed behind a context entry that ends with text, which puts the importer in the
// state that the previous segment's last entry leaves it in.
class CaptionRenderer : public QObject
{
    Q_OBJECT

public:
    // Renders into browser's document; the renderer is owned by the browser.
    explicit CaptionRenderer(QTextBrowser *browser, bool mini = false);

    // The caption bar renders with the configured text size, the main window with fixed sizes.
    void setMini(bool mini);
    bool isMini() const { return m_Mini; }

    // Brings the document up to date with the caption model. Costs in proportion to the entries
    // that changed, not to the length of the list; a cleared model or a change of the caption
    // style (colour, size, course flag) renders everything again.
    void update();

    // Moves the browser's cursor to the end and scrolls to it, to the same position that setting
    // the whole text and then moving the cursor to the end gives.
    void scrollToEnd();

    // Forgets what the document shows, so that the next update renders the whole list.
    void invalidate() { m_Valid = false; }

    // Whether an entry's blocks end where the entry ends, independently of the entries after it.
    static bool endsWithText(const TranslationData &data);

private:
    struct Segment
    {
        int firstEntry;
        int entryCount;
        int blockCount;
    };

    void renderAll(const QString &styleKey);
    // Replaces the segments [first, end), which start at block firstBlock and span
    // oldBlockCount blocks, with freshly rendered ones; when end is the segment count, the
    // entries appended to the model are included. False when the run turned out not to end on
    // a segment boundary (the document is then left half-updated for renderAll to redo).
    bool replaceSegments(int first, int end, int firstBlock, int oldBlockCount);
    // Renders entries [firstEntry, endEntry) as segments at the cursor, appending them to out.
    bool insertSegments(QTextCursor &cursor, bool &reuseFirstBlock, int firstEntry, int endEntry,
                        QVector<Segment> &out);
    // Copies the blocks of the scratch document after the first skipBlocks to the cursor;
    // returns their count.
    int copyScratch(QTextCursor &cursor, bool &reuseFirstBlock, int skipBlocks);
    // The blocks of the context entry that segments after the first are parsed behind.
    int contextBlockCount();
    int segmentOf(int entry) const;
    void syncScratchDefaults();

    QTextBrowser *m_Browser;
    QTextDocument *m_Scratch;
    bool m_Mini;
    bool m_Valid = false;
    int m_ClearCount = 0;
    quint64 m_Revision = 0;
    QString m_StyleKey;
    // The HTML of every entry shown, by model index; empty while the welcome entry shows.
    QVector<QString> m_EntryHtml;
    QVector<Segment> m_Segments;
    QString m_ContextHtml;
    QString m_ContextStyleKey;
    int m_ContextBlocks = 0;
};
