/*
 * Turns the program's argument list into what the program acts on: a key-value map of interface
 * options, a TranscriptRequest for the saved-transcript commands, a help check with its usage
 * text, and the chosen interface translation. parseArguments and parseTranscriptRequest read the
 * same list by different rules, so "-o" or "--export" can also show up as keys in the map.
 * isEnglishInterface, interfaceTranslationFile and installInterfaceTranslation all read the map
 * that parseArguments builds.
 */
#include "CommandLine.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QTranslator>

ArgumentMap parseArguments(const QStringList &arguments)
{
    ArgumentMap map;
    QString currentKey;
    for (const QString &element : arguments) {
        if (element.startsWith(QLatin1Char('-'))) {
            currentKey = element.mid(1);
            // The empty value still records the key, so a bare flag such as "-from_course" is
            // present in the map. For {"prog", "-language", "en", "-from_course"} the map is
            // language="en", from_course="".
            map.insert(currentKey, QLatin1String(""));
        } else if (!currentKey.isEmpty()) {
            map.insert(currentKey, element);
        }
    }
    return map;
}

namespace {

// Looks texts up under the "CommandLine" context, so the installed translation's entries for that
// context replace the source texts.
QString tr(const char *text)
{
    return QCoreApplication::translate("CommandLine", text);
}

} // namespace

TranscriptRequest parseTranscriptRequest(const QStringList &arguments)
{
    TranscriptRequest request;
    bool list = false;
    bool exportGiven = false;
    bool formatGiven = false;
    bool outputGiven = false;
    // Holds only the first option that came without a value, so the error names the earliest one.
    QString missing;
    // The element after position i when it is a value, else a null string.
    const auto valueAfter = [&arguments](int i) {
        if (i + 1 >= arguments.size())
            return QString();
        const QString &next = arguments.at(i + 1);
        if (next.startsWith(QLatin1Char('-')) && next != QLatin1String("-"))
            return QString();
        return next;
    };
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &element = arguments.at(i);
        QString *value = nullptr;
        if (element == QLatin1String("--list-sessions")) {
            list = true;
        } else if (element == QLatin1String("--export")) {
            exportGiven = true;
            value = &request.session;
        } else if (element == QLatin1String("--format")) {
            formatGiven = true;
            value = &request.format;
        } else if (element == QLatin1String("-o")) {
            outputGiven = true;
            value = &request.output;
        }
        if (!value)
            continue;
        *value = valueAfter(i);
        if (value->isNull()) {
            if (missing.isEmpty())
                missing = element;
        } else {
            // Skips the value just taken, so a value such as "last" is never read as an option.
            ++i;
        }
    }

    if (list)
        request.action = TranscriptRequest::Action::ListSessions;
    else if (exportGiven || formatGiven)
        request.action = TranscriptRequest::Action::Export;
    else
        return request; // "-o" alone meant nothing before these options existed, and still does

    // Listing takes no export options. A clash with --export is reported before a stray --format
    // or -o.
    if (list) {
        if (exportGiven)
            request.error = tr("--list-sessions 和 --export 只能选一个");
        else if (formatGiven || outputGiven)
            request.error = tr("--format 和 -o 只用于 --export");
        return request;
    }
    // Errors are checked in the order export, format, output. "prog --format txt" fails on the
    // absent --export. "prog --export 3 --format" fails on --format. -o is optional, so it fails
    // only when given without a value.
    if (missing == QLatin1String("--export") || !exportGiven)
        request.error = tr("--export 需要一个会话：last 或会话编号");
    else if (missing == QLatin1String("--format") || !formatGiven)
        request.error = tr("--format 需要一个格式：txt、srt、vtt 或 csv");
    else if (missing == QLatin1String("-o"))
        request.error = tr("-o 需要一个文件名");
    return request;
}

// Starts at 1, so the program path never counts as a request for help.
bool isHelpRequest(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &element = arguments.at(i);
        if (element == QLatin1String("-h") || element == QLatin1String("--help") ||
            element == QLatin1String("-help"))
            return true;
    }
    return false;
}

QString usageText()
{
    return QStringLiteral("Usage: talvik-captions [-language en] [-from_course]\n"
                          "       talvik-captions --list-sessions\n"
                          "       talvik-captions --export last|ID --format txt|srt|vtt|csv [-o FILE]\n"
                          "\n"
                          "Shows what the microphone hears as live captions, each sentence translated.\n"
                          "\n"
                          "Options:\n"
                          "  -language en     the English interface (Chinese otherwise)\n"
                          "  -from_course     started from a course: no close buttons, a plain welcome line\n"
                          "  -h, --help       print this text and exit\n"
                          "\n"
                          "Saved transcripts, without opening a window (no display needed):\n"
                          "  --list-sessions  one line per session, oldest first, tab-separated fields:\n"
                          "                   id, start, length, sentences, language pairs, first words\n"
                          "  --export last|ID write the last session, or the session with that id\n"
                          "  --format txt|srt|vtt|csv\n"
                          "                   as plain text, SRT, WebVTT or CSV\n"
                          "  -o FILE          into FILE (complete or not at all) instead of standard output\n"
                          "\n"
                          "Exit codes of --list-sessions and --export: 0 done; 1 the transcripts cannot be\n"
                          "read, no such session or the output cannot be written; 2 a wrong option.\n"
                          "\n"
                          "Settings (config.ini) and transcripts are kept in the per-user data folder,\n"
                          "~/.local/share/talvik-captions/ on Linux.\n");
}

bool isEnglishInterface(const ArgumentMap &arguments)
{
    // Needs an exact match: "-language EN" or a bare "-language" (empty value) picks the Chinese
    // interface.
    return arguments.value(QStringLiteral("language")) == QLatin1String("en");
}

QString interfaceTranslationFile(const ArgumentMap &arguments)
{
    return isEnglishInterface(arguments) ? QStringLiteral(":/resources/tr_en.qm")
                                         : QStringLiteral(":/resources/tr_zh.qm");
}

bool installInterfaceTranslation(QCoreApplication &app, QTranslator &translator, const ArgumentMap &arguments)
{
    // installTranslator keeps only a pointer, so translator must live as long as the translation
    // is in use.
    if (translator.load(interfaceTranslationFile(arguments))) {
        app.installTranslator(&translator);
        return true;
    }
    if (isEnglishInterface(arguments))
        qCDebug(lcApp) << "load  English file error";
    else
        qCDebug(lcApp) << "load  Chinese  file  error";
    return false;
}
