#pragma once

#include <QString>

// Some recognisers write Chinese and Japanese with a space between words, as they write other
// languages. Captions, transcripts and translations take such text without those spaces: a space
// between two Chinese or Japanese characters goes, a space next to a Latin word stays.
namespace CjkSpacing {

QString join(const QString &text);

} // namespace CjkSpacing
