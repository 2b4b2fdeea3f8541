#include "IniForeignValues.h"

#include <QList>

#include <algorithm>
#include <cctype>

// The reading below follows QSettings' INI reader closely enough to see every value the way it
// does; where it is unsure it errs towards seeing a foreign value (the line is then dropped, which
// costs one setting, not the program).

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

struct IniLine
{
    int start = 0;
    int end = 0;     // one past the last byte
    int equals = -1; // the first '=' outside quotes, or -1
};

// The next logical line from `pos`: it ends at a line break outside quotes or a ';' outside quotes;
// a backslash takes the next byte with it (so an escaped line break continues the line); comment
// lines and blank lines are skipped.
bool nextLine(const QByteArray &data, int &pos, IniLine &line)
{
    const int size = data.size();
    bool inQuotes = false;
    line.equals = -1;
    line.start = pos;
    while (line.start < size && isSpace(data.at(line.start)))
        ++line.start;
    int i = line.start;
    while (i < size) {
        const char c = data.at(i++);
        if (c == '=') {
            if (!inQuotes && line.equals == -1)
                line.equals = i - 1;
        } else if (isLineBreak(c)) {
            if (i == line.start + 1) {
                ++line.start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char escaped = data.at(i++);
                if (i < size) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == ';') {
            if (i == line.start + 1) {
                while (i < size && !isLineBreak(data.at(i)))
                    ++i;
                while (i < size && isSpace(data.at(i)))
                    ++i;
                line.start = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    pos = i;
    line.end = i;
    return line.end > line.start;
}

// The elements of a value as QSettings unescapes them (one element unless it is a list), reduced
// to what matters here: ASCII stays as it is, every other character becomes 0x80.
QList<QByteArray> valueElements(const QByteArray &data, int from, int to)
{
    static const char simpleEscapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                            {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                            {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    const auto addChar = [](QByteArray &element, quint32 code) {
        code &= 0xffff; // as QChar keeps it
        element += code < 0x80 ? char(code) : '\x80';
    };
    QList<QByteArray> elements;
    QByteArray element;
    bool inQuotes = false;
    bool skipSpaces = true;
    int i = from;
    while (i < to) {
        if (skipSpaces) {
            while (i < to && (data.at(i) == ' ' || data.at(i) == '\t'))
                ++i;
            skipSpaces = false;
            continue;
        }
        const char c = data.at(i);
        if (c == '\\') {
            ++i;
            if (i >= to)
                break;
            const char e = data.at(i++);
            bool simple = false;
            for (const auto &escape : simpleEscapes) {
                if (e == escape[0]) {
                    element += escape[1];
                    simple = true;
                    break;
                }
            }
            if (simple)
                continue;
            if (e == 'x' && i < to && isxdigit(uchar(data.at(i)))) {
                quint32 code = 0;
                while (i < to && isxdigit(uchar(data.at(i)))) {
                    const char d = char(toupper(uchar(data.at(i++))));
                    code = (code << 4) + quint32(d <= '9' ? d - '0' : d - 'A' + 10);
                }
                addChar(element, code);
            } else if (e >= '0' && e <= '7') {
                quint32 code = quint32(e - '0');
                while (i < to && data.at(i) >= '0' && data.at(i) <= '7')
                    code = (code << 3) + quint32(data.at(i++) - '0');
                addChar(element, code);
            } else if (isLineBreak(e)) {
                if (i < to && isLineBreak(data.at(i)) && data.at(i) != e)
                    ++i;
            }
            // Any other escaped character is left out.
        } else if (c == '"') {
            ++i;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipSpaces = true;
        } else if (c == ',' && !inQuotes) {
            ++i;
            elements << element;
            element.clear();
            skipSpaces = true;
        } else {
            // A run of plain bytes is decoded on its own, and the decoder takes a byte-order mark
            // that starts the run for no character at all.
            int end = i + 1;
            while (end < to && data.at(end) != '\\' && data.at(end) != '"' && data.at(end) != ',')
                ++end;
            if (data.mid(i, 3) == "\xEF\xBB\xBF" && end - i >= 3)
                i += 3;
            for (; i < end; ++i)
                element += uchar(data.at(i)) < 0x80 ? data.at(i) : '\x80';
        }
    }
    elements << element;
    return elements;
}

bool isForeign(const QByteArray &element)
{
    return element.startsWith("@Variant(") || element.startsWith("@DateTime(");
}

} // namespace

QByteArray withoutForeignIniValues(const QByteArray &file, int *dropped)
{
    int count = 0;
    QByteArray kept;
    int copiedUpTo = 0;
    int pos = file.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    IniLine line;
    while (nextLine(file, pos, line)) {
        if (file.at(line.start) == '[' || line.equals < 0)
            continue;
        const QList<QByteArray> elements = valueElements(file, line.equals + 1, line.end);
        if (std::any_of(elements.cbegin(), elements.cend(), isForeign)) {
            kept += file.mid(copiedUpTo, line.start - copiedUpTo);
            copiedUpTo = line.end;
            ++count;
        }
    }
    if (dropped)
        *dropped = count;
    if (count == 0)
        return file;
    kept += file.mid(copiedUpTo);
    return kept;
}
