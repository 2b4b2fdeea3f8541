#pragma once

// Checks on the caption model's output shared by the parser fuzzers.

#include "FuzzSupport.h"

#include "TranslationData.h"

namespace fuzz {

// Caption text is shown as text: whatever it holds, an entry's HTML has exactly the markup of the
// same entry with plain text in it.
inline void checkCaptionHtmlHasNoMarkupFromText(const TranslationData &entry)
{
    TranslationData plain = entry;
    plain.srcText = QStringLiteral("x");
    plain.dstText = QStringLiteral("x");
    for (const bool mini : {false, true}) {
        const QString html = entry.toHtml(mini);
        const QString expected = plain.toHtml(mini);
        for (const QChar c : {QLatin1Char('<'), QLatin1Char('>'), QLatin1Char('"')}) {
            check(html.count(c) == expected.count(c), "caption text turned into markup", html);
        }
    }
}

} // namespace fuzz
