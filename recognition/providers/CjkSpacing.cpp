#include "CjkSpacing.h"

namespace {

// Han, kana and the full-width punctuation written with them.
bool isCjk(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 0x3000 && u <= 0x30FF)                  // CJK punctuation, hiragana, katakana
           || (u >= 0x3400 && u <= 0x4DBF)               // extension A
           || (u >= 0x4E00 && u <= 0x9FFF)               // unified ideographs
           || (u >= 0xF900 && u <= 0xFAFF)               // compatibility ideographs
           || (u >= 0xFF00 && u <= 0xFF65)               // full-width forms
           || c.isHighSurrogate() || c.isLowSurrogate(); // the rarer ideographs, beyond the BMP
}

} // namespace

namespace CjkSpacing {

QString join(const QString &text)
{
    const QString trimmed = text.trimmed();
    QString joined;
    joined.reserve(trimmed.size());
    for (int i = 0; i < trimmed.size(); ++i) {
        const QChar c = trimmed.at(i);
        if (c == QLatin1Char(' ')) {
            // A run of spaces counts as one.
            int next = i;
            while (next < trimmed.size() && trimmed.at(next) == QLatin1Char(' '))
                ++next;
            const bool between =
                !joined.isEmpty() && isCjk(joined.back()) && next < trimmed.size() && isCjk(trimmed.at(next));
            if (!between)
                joined += QLatin1Char(' ');
            i = next - 1;
            continue;
        }
        joined += c;
    }
    return joined;
}

} // namespace CjkSpacing
