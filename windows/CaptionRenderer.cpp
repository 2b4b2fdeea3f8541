#include "CaptionRenderer.h"

#include "Logging.h"
#include "TranslationData.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace {

// The whole caption document wraps its entries in one outer div; a segment is wrapped the same
// way, so that its first entry is parsed in the same context as in the whole document.
const QLatin1String documentOpening("<div>");
const QLatin1String documentClosing("</div>");

} // namespace

CaptionRenderer::CaptionRenderer(QTextBrowser *browser, bool mini)
    : QObject(browser)
    , m_Browser(browser)
    , m_Scratch(new QTextDocument(this))
    , m_Mini(mini)
{
    // The document is edited in place for hours; an undo history would keep every edit.
    m_Browser->setUndoRedoEnabled(false);
}

void CaptionRenderer::setMini(bool mini)
{
    if (m_Mini == mini)
        return;
    m_Mini = mini;
    m_Valid = false;
}

bool CaptionRenderer::endsWithText(const TranslationData &data)
{
    switch (data.status) {
    case Recognizing:
    case Translating:
    case TranslateFailed:
        return true; // the status note
    case Translated: {
        // The translation must end with a character that is certain to be laid out, with no
        // paragraph or frame break after it. Anything else (blanks, nothing, a trailing break)
        // only makes the segment longer, which is always safe.
        for (int i = data.dstText.size() - 1; i >= 0; --i) {
            const QChar c = data.dstText.at(i);
            if (c == QChar::ParagraphSeparator || c.unicode() == 0xfdd0 || c.unicode() == 0xfdd1)
                return false;
            if (c.isLetterOrNumber() || c.isPunct() || c.isSymbol())
                return true;
        }
        return false;
    }
    default:
        return false; // no status note
    }
}

void CaptionRenderer::update()
{
    const TranslationDatas *model = TranslationDatas::instance();
    const QString styleKey = TranslationDatas::welcomeData().toHtml(m_Mini);
    const int count = model->count();
    const int oldCount = m_EntryHtml.size();
    if (!m_Valid || model->clearCount() != m_ClearCount || styleKey != m_StyleKey || count < oldCount ||
        (count > 0 && oldCount == 0)) {
        renderAll(styleKey);
        return;
    }
    if (count == 0)
        return; // the welcome entry shows, and it changes only with the style

    const QVector<int> changed = model->changedSince(m_Revision);
    m_Revision = model->revision();

    // Segments whose entries render differently now, ascending.
    QVector<int> dirty;
    for (const int index : changed) {
        if (index >= oldCount)
            break;
        QString html = model->at(index).toHtml(m_Mini);
        if (html == m_EntryHtml.at(index))
            continue;
        m_EntryHtml[index] = std::move(html);
        const int segment = segmentOf(index);
        if (dirty.isEmpty() || dirty.last() != segment)
            dirty.append(segment);
    }
    m_EntryHtml.reserve(count);
    for (int index = oldCount; index < count; ++index)
        m_EntryHtml.append(model->at(index).toHtml(m_Mini));

    // Runs of segments to render again, as [first, end) ranges, ascending and disjoint. A run
    // must end on an entry that still ends with text; otherwise the next segment joins it.
    const int segmentCount = m_Segments.size();
    const auto lastEntryOf = [this](int segment) {
        const Segment &s = m_Segments.at(segment);
        return s.firstEntry + s.entryCount - 1;
    };
    QVector<QPair<int, int>> runs;
    for (const int segment : qAsConst(dirty)) {
        if (!runs.isEmpty() && segment < runs.last().second)
            continue;
        int end = segment + 1;
        while (end < segmentCount && !endsWithText(model->at(lastEntryOf(end - 1))))
            ++end;
        runs.append({segment, end});
    }
    if (count > oldCount && (runs.isEmpty() || runs.last().second < segmentCount)) {
        // New entries follow the last segment, and join it when it ends without text.
        if (endsWithText(model->at(oldCount - 1)))
            runs.append({segmentCount, segmentCount});
        else
            runs.append({segmentCount - 1, segmentCount});
    }
    if (runs.isEmpty())
        return;

    syncScratchDefaults();
    // Later runs first, so that the block numbers of earlier segments stay valid.
    int segment = segmentCount;
    int blockEnd = m_Browser->document()->blockCount();
    for (int r = runs.size() - 1; r >= 0; --r) {
        const int first = runs.at(r).first;
        const int end = runs.at(r).second;
        while (segment > end)
            blockEnd -= m_Segments.at(--segment).blockCount;
        int oldBlocks = 0;
        while (segment > first)
            oldBlocks += m_Segments.at(--segment).blockCount;
        blockEnd -= oldBlocks;
        if (!replaceSegments(first, end, blockEnd, oldBlocks)) {
            qCWarning(lcWindows) << "caption segment boundary not confirmed, rendering all";
            renderAll(styleKey);
            return;
        }
    }
}

void CaptionRenderer::scrollToEnd()
{
    // Replacing the whole text starts the view at the top, and moving the cursor to the end then
    // scrolls just far enough to show it; the same two steps give the same position.
    m_Browser->verticalScrollBar()->setValue(0);
    m_Browser->moveCursor(QTextCursor::End, QTextCursor::MoveAnchor);
}

void CaptionRenderer::renderAll(const QString &styleKey)
{
    const TranslationDatas *model = TranslationDatas::instance();
    m_Valid = true;
    m_ClearCount = model->clearCount();
    m_Revision = model->revision();
    m_StyleKey = styleKey;
    m_Segments.clear();
    m_EntryHtml.clear();
    syncScratchDefaults();

    QTextCursor cursor(m_Browser->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    bool reuseFirstBlock = true;
    const int count = model->count();
    if (count == 0) {
        m_Scratch->setHtml(model->toHtml(m_Mini));
        m_Segments.append({0, 0, copyScratch(cursor, reuseFirstBlock, 0)});
    } else {
        m_EntryHtml.reserve(count);
        for (int index = 0; index < count; ++index)
            m_EntryHtml.append(model->at(index).toHtml(m_Mini));
        if (!insertSegments(cursor, reuseFirstBlock, 0, count, m_Segments)) {
            // Whatever the importer did, the whole list as one segment is the whole document.
            qCWarning(lcWindows) << "caption segments not confirmed, rendering as one";
            m_Segments.clear();
            cursor.select(QTextCursor::Document);
            cursor.removeSelectedText();
            reuseFirstBlock = true;
            m_Scratch->setHtml(model->toHtml(m_Mini));
            m_Segments.append({0, count, copyScratch(cursor, reuseFirstBlock, 0)});
        }
    }
    cursor.endEditBlock();
}

bool CaptionRenderer::replaceSegments(int first, int end, int firstBlock, int oldBlockCount)
{
    const int segmentCount = m_Segments.size();
    int firstEntry = 0;
    if (first < segmentCount) {
        firstEntry = m_Segments.at(first).firstEntry;
    } else if (segmentCount > 0) {
        const Segment &last = m_Segments.last();
        firstEntry = last.firstEntry + last.entryCount;
    }
    const int endEntry = end < segmentCount ? m_Segments.at(end).firstEntry : m_EntryHtml.size();

    QTextDocument *document = m_Browser->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    // Select from the end of the block before the run (or the document's start) to the end of
    // the run's last block: removing that leaves the neighbours and their formats as they are.
    bool reuseFirstBlock = firstBlock == 0;
    QTextBlockFormat previousFormat;
    QTextCharFormat previousCharFormat;
    if (firstBlock > 0) {
        const QTextBlock previous = document->findBlockByNumber(firstBlock - 1);
        previousFormat = previous.blockFormat();
        previousCharFormat = previous.charFormat();
        cursor.setPosition(previous.position() + previous.length() - 1);
    }
    if (oldBlockCount > 0) {
        const QTextBlock last = document->findBlockByNumber(firstBlock + oldBlockCount - 1);
        cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
    if (firstBlock > 0) {
        // The block before the run absorbed the removed blocks; it keeps its own formats.
        if (cursor.blockFormat() != previousFormat)
            cursor.setBlockFormat(previousFormat);
        if (cursor.blockCharFormat() != previousCharFormat)
            cursor.setBlockCharFormat(previousCharFormat);
    }

    QVector<Segment> fresh;
    const bool confirmed = insertSegments(cursor, reuseFirstBlock, firstEntry, endEntry, fresh);
    cursor.endEditBlock();
    if (!confirmed)
        return false;

    m_Segments.erase(m_Segments.begin() + first, m_Segments.begin() + end);
    for (int i = 0; i < fresh.size(); ++i)
        m_Segments.insert(first + i, fresh.at(i));
    return true;
}

bool CaptionRenderer::insertSegments(QTextCursor &cursor, bool &reuseFirstBlock, int firstEntry, int endEntry,
                                     QVector<Segment> &out)
{
    const TranslationDatas *model = TranslationDatas::instance();
    const int count = m_EntryHtml.size();
    int entry = firstEntry;
    while (entry < endEntry) {
        // The first entry of the document is parsed at the start of a document, as in the whole
        // document. Any other is parsed after a context entry that ends with text, because the
        // importer treats an entry with a blank first line differently at the document's start.
        const int contextBlocks = entry == 0 ? 0 : contextBlockCount();
        int end = entry;
        for (;;) {
            while (end < endEntry && !endsWithText(model->at(end)))
                ++end;
            if (end < endEntry)
                ++end;
            QString html = documentOpening;
            if (contextBlocks > 0)
                html += m_ContextHtml;
            for (int i = entry; i < end; ++i)
                html += m_EntryHtml.at(i);
            html += documentClosing;
            m_Scratch->setHtml(html);
            if (m_Scratch->blockCount() <= contextBlocks)
                return false;
            // A last block with text proves that the importer closed the segment's last line,
            // so the next entry starts a block of its own exactly as in the whole document.
            if (end == count || !m_Scratch->lastBlock().text().isEmpty())
                break;
            if (end == endEntry)
                return false; // the caller's run would end on an open line
        }
        out.append({entry, end - entry, copyScratch(cursor, reuseFirstBlock, contextBlocks)});
        entry = end;
    }
    return true;
}

int CaptionRenderer::contextBlockCount()
{
    if (m_ContextStyleKey != m_StyleKey || m_ContextBlocks == 0) {
        TranslationData context;
        context.srcText = QStringLiteral("x");
        context.dstText = QStringLiteral("x");
        context.status = Translated;
        m_ContextHtml = context.toHtml(m_Mini);
        m_Scratch->setHtml(documentOpening + m_ContextHtml + documentClosing);
        m_ContextBlocks = m_Scratch->blockCount();
        m_ContextStyleKey = m_StyleKey;
    }
    return m_ContextBlocks;
}

int CaptionRenderer::copyScratch(QTextCursor &cursor, bool &reuseFirstBlock, int skipBlocks)
{
    int blocks = 0;
    for (QTextBlock block = m_Scratch->findBlockByNumber(skipBlocks); block.isValid();
         block = block.next(), ++blocks) {
        if (reuseFirstBlock) {
            cursor.setBlockFormat(block.blockFormat());
            cursor.setBlockCharFormat(block.charFormat());
            reuseFirstBlock = false;
        } else {
            cursor.insertBlock(block.blockFormat(), block.charFormat());
        }
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid())
                cursor.insertText(fragment.text(), fragment.charFormat());
        }
    }
    return blocks;
}

int CaptionRenderer::segmentOf(int entry) const
{
    const auto it =
        std::upper_bound(m_Segments.cbegin(), m_Segments.cend(), entry,
                         [](int value, const Segment &segment) { return value < segment.firstEntry; });
    return int(it - m_Segments.cbegin()) - 1;
}

void CaptionRenderer::syncScratchDefaults()
{
    // The importer resolves sizes and fonts against the document's defaults.
    const QTextDocument *document = m_Browser->document();
    if (m_Scratch->defaultFont() != document->defaultFont())
        m_Scratch->setDefaultFont(document->defaultFont());
    if (m_Scratch->defaultStyleSheet() != document->defaultStyleSheet())
        m_Scratch->setDefaultStyleSheet(document->defaultStyleSheet());
}
