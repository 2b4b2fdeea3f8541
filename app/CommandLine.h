#pragma once

#include "Transcript.h"

#include <QMap>
#include <QString>
#include <QStringList>

class QCoreApplication;
class QTranslator;

using ArgumentMap = QMap<QString, QString>;

// "-key value" pairs. Every element takes part, the program path included; an element that
// starts with "-" names the current key (one dash removed), any other element is the value of
// the current key (a later value replaces an earlier one), and elements before the first key
// are ignored.
ArgumentMap parseArguments(const QStringList &arguments);

bool isEnglishInterface(const ArgumentMap &arguments);

// What the command line asks of the saved transcripts (TranscriptRequest): --list-sessions, or
// --export last|ID --format txt|srt|vtt|csv [-o FILE].
TranscriptRequest parseTranscriptRequest(const QStringList &arguments);

// True when an element after the program path is "-h", "--help" or "-help": the program then
// prints usageText() and ends, whatever else the command line holds.
bool isHelpRequest(const QStringList &arguments);

// What --help prints: every option the program takes, in English, ending with a newline.
QString usageText();

// ":/resources/tr_en.qm" for "-language en" (exact), ":/resources/tr_zh.qm" otherwise.
QString interfaceTranslationFile(const ArgumentMap &arguments);

// Loads the interface translation chosen by the arguments into translator and installs it on
// app. A file that does not load is logged and the interface keeps its source texts.
bool installInterfaceTranslation(QCoreApplication &app, QTranslator &translator,
                                 const ArgumentMap &arguments);
