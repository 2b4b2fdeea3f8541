/*
 * Builds the caption HTML and keeps the run's caption entries with change tracking. Recognition
 * results fill the last entry while it is still recognizing, or start a new one. A finished
 * sentence moves to translating, or straight to translated when an earlier entry with the same
 * text and pair already has a translation. Translation results and failures then find entries by
 * text and pair. Every entry change goes through markChanged, which raises the revision and logs
 * the index, so that changedSince can tell a view which entries to redraw.
 */
#include "TranslationData.h"

#include "ConfigManager.h"

#include <algorithm>

namespace {

struct HtmlSizes
{
    int topMargin;
    int fontSize;
    int statusFontSize;
};

// The full view uses fixed sizes. The mini view takes its font size from the configured text size,
// with status text one pixel smaller: text size 20 gives {16, 20, 19}.
HtmlSizes htmlSizes(bool mini)
{
    if (!mini)
        return {26, 38, 36};
    const int textSize = ConfigManager::instance()->textSize();
    return {16, textSize, textSize - 1};
}

// Captions are what was said or translated, never markup: a recognised "<b>" shows as "<b>".
QString escaped(const QString &text)
{
    QString out = text.toHtmlEscaped();
    // toHtmlEscaped leaves the single quote as it is, so it is escaped here as well.
    out.replace(QLatin1Char('\''), QLatin1String("&#39;"));
    return out;
}

} // namespace

QString TranslationData::toHtml(bool mini) const
{
    const HtmlSizes sizes = htmlSizes(mini);
    const QString colorName = ConfigManager::instance()->textColor().name();

    QString html =
        QStringLiteral(
            "<div style=\"margin-top:%1px;margin-left:40px;margin-right:40px;font-size: %2px;font-family: "
            "PingFangSC, PingFangSC-Regular;font-weight: 500;text-align: left;color:%3;\" text-shadow: 0px "
            "1px "
            "2px 0px rgba(0,0,0,0.50); >")
            .arg(sizes.topMargin)
            .arg(sizes.fontSize)
            .arg(colorName);
    html += QLatin1String("<div style=\"margin-bottom:4px;\">") % escaped(srcText) % QLatin1String("</div>");
    // Only a translated entry shows its translation. Any other status shows a smaller status line
    // in its place, and an unlisted status leaves that line empty.
    if (status == Translated) {
        html += QLatin1String("<div>") % escaped(dstText);
    } else {
        html += QStringLiteral("<div style=\"font-size:%1px;\">").arg(sizes.statusFontSize);
        switch (status) {
        case Recognizing:
            html += QStringLiteral("(正在识别...)");
            break;
        case Translating:
            html += QStringLiteral("(正在翻译...)");
            break;
        case TranslateFailed:
            html += QStringLiteral("(翻译失败！)");
            break;
        default:
            break;
        }
    }
    // Closes the inner div opened by either branch, then the outer styled div.
    html += QLatin1String("</div></div>");
    return html;
}

TranslationDatas *TranslationDatas::instance()
{
    // Created on first use with no parent and never deleted, so it lives for the whole process.
    static TranslationDatas *const model = new TranslationDatas;
    return model;
}

TranslationDatas::TranslationDatas(QObject *parent)
    : QObject(parent)
{}

TranslationData TranslationDatas::welcomeData()
{
    TranslationData welcome;
    welcome.status = Translated;
    if (ConfigManager::instance()->isFromCourse()) {
        welcome.srcText = QStringLiteral("欢迎使用同声翻译");
        welcome.dstText = QStringLiteral("Welcome to simultaneous translation");
    } else {
        welcome.srcText = QStringLiteral("欢迎使用Talvik同声翻译");
        welcome.dstText = QStringLiteral("Welcome to Talvik simultaneous translation");
    }
    return welcome;
}

TranslationData &TranslationDatas::appendData()
{
    TranslationData data;
    // clear never resets m_NextId, so ids stay unique across clears.
    data.id = m_NextId++;
    m_Datas.append(data);
    markChanged(m_Datas.size() - 1);
    // A reference into m_Datas, valid only until the vector next grows or is cleared.
    return m_Datas.last();
}

TranslationData &TranslationDatas::lastData()
{
    if (m_Datas.isEmpty())
        return appendData();
    return m_Datas.last();
}

void TranslationDatas::markChanged(int index)
{
    ++m_Revision;
    // Consecutive changes to one index merge. Partial results for index 3 at revisions 5, 6 and 7
    // leave one record {7, 3}, and a later change to index 2 appends {8, 2]. The log therefore
    // stays ascending by revision.
    if (!m_ChangeLog.isEmpty() && m_ChangeLog.last().index == index)
        m_ChangeLog.last().revision = m_Revision;
    else
        m_ChangeLog.append({m_Revision, index});
}

TranslationData &TranslationDatas::recognizingEntry(const QString &text, const QString &from,
                                                    const QString &to)
{
    TranslationData *current = &lastData();
    // A last entry that is no longer recognizing is left alone, and the new text starts a new
    // entry.
    if (current->status != Recognizing)
        current = &appendData();
    current->srcText = text;
    current->from = from;
    current->to = to;
    return *current;
}

TranslationData TranslationDatas::updateRecognizingText(const QString &text, const QString &from,
                                                        const QString &to)
{
    const TranslationData &current = recognizingEntry(text, from, to);
    markChanged(m_Datas.size() - 1);
    return current;
}

TranslationData TranslationDatas::finishRecognizedText(const QString &text, const QString &from,
                                                       const QString &to)
{
    TranslationData *current = &recognizingEntry(text, from, to);
    current->status = Translating;
    // A sentence said before with the same language pair takes its latest translation.
    for (int i = 0; i < m_Datas.size() - 1; ++i) {
        const TranslationData &earlier = m_Datas.at(i);
        if (earlier.srcText == text && earlier.from == from && earlier.to == to &&
            earlier.status == Translated) {
            current->status = Translated;
            current->dstText = earlier.dstText;
        }
    }
    markChanged(m_Datas.size() - 1);
    return *current;
}

TranslationData TranslationDatas::setTranslationResult(const QString &srcText, const QString &dstText,
                                                       const QString &from, const QString &to)
{
    TranslationData result;
    // Updates every matching entry, since the same sentence can occur several times. It returns
    // the last match, or a default entry with empty text when nothing matches.
    for (int i = 0; i < m_Datas.size(); ++i) {
        TranslationData &data = m_Datas[i];
        if (data.srcText == srcText && data.from == from && data.to == to) {
            data.status = Translated;
            data.dstText = dstText;
            markChanged(i);
            result = data;
        }
    }
    return result;
}

TranslationData TranslationDatas::setTranslationFailed(const QString &srcText)
{
    // Null strings, not empty ones, select any pair.
    return setTranslationFailed(srcText, QString(), QString());
}

TranslationData TranslationDatas::setTranslationFailed(const QString &srcText, const QString &from,
                                                       const QString &to)
{
    // No pair given: every pair.
    const bool anyPair = from.isNull() && to.isNull();
    TranslationData result;
    // Walks backwards, so the returned entry is the earliest match. An already translated match
    // keeps its translation but is still returned.
    for (int i = m_Datas.size() - 1; i >= 0; --i) {
        TranslationData &data = m_Datas[i];
        if (data.srcText == srcText && (anyPair || (data.from == from && data.to == to))) {
            if (data.status != Translated) {
                ++data.failCount;
                data.status = TranslateFailed;
                markChanged(i);
            }
            result = data;
        }
    }
    return result;
}

void TranslationDatas::clear()
{
    // m_Revision is not reset. A view must compare clearCount to know that its indices are stale.
    m_Datas = {};
    m_ChangeLog = {};
    ++m_ClearCount;
}

QString TranslationDatas::toHtml(bool mini) const
{
    QString html = QStringLiteral("<div>");
    if (m_Datas.isEmpty()) {
        // An empty list still renders the welcome entry, so the view is never blank.
        html += welcomeData().toHtml(mini);
    } else {
        for (const TranslationData &data : m_Datas)
            html += data.toHtml(mini);
    }
    html += QLatin1String("</div>");
    return html;
}

QVector<int> TranslationDatas::changedSince(quint64 revision) const
{
    QVector<int> indices;
    // Because the log is ascending, the walk stops at the first record not newer than revision.
    // Log {3,0},{7,2},{9,1} with revision 5 yields [2, 1].
    for (int i = m_ChangeLog.size() - 1; i >= 0 && m_ChangeLog.at(i).revision > revision; --i)
        indices.append(m_ChangeLog.at(i).index);
    std::sort(indices.begin(), indices.end());
    // Alternating changes can log one index several times, so the indices are sorted and made
    // unique.
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
}
