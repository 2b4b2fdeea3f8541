#pragma once

#include <QPair>
#include <QString>
#include <array>

// (service language code, display name in the interface language)
using LanguageEntry = QPair<QString, QString>;
using LanguageTable = std::array<LanguageEntry, 12>;

// The twelve languages the translation service is offered for, built on first use with the
// interface translation installed at that moment; never changed afterwards.
const LanguageTable &languageTable();
