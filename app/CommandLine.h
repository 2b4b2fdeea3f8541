#pragma once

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

// What the command line asks of the saved transcripts, read apart from the "-key value" pairs:
//   --list-sessions
//   --export last|ID --format txt|srt|vtt|csv [-o FILE]
// An option's value is the element after it; one that starts with "-" (other than "-" itself) is
// the next option, so the value counts as missing. Other elements are left to parseArguments().
struct TranscriptRequest
{
    enum class Action
    {
        None, // start the program's windows
        ListSessions,
        Export
    };
    Action action = Action::None;
    // "last" or a session id, as given.
    QString session;
    // A format name, as given.
    QString format;
    // The file to write; empty or "-" for standard output.
    QString output;
    // What is wrong with the options, in the interface language; empty when nothing is.
    QString error;
};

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
