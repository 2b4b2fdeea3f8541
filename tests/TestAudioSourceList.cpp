/*
 * Checks AudioSourceList::build, which turns the input ids Qt lists, the sound server's sources
 * and a stored choice into the audio page's entries. Each row of entries_data gives those three
 * inputs and the expected entries. describe flattens each entry to "kind|text|id", and entries
 * compares the lists in order. english repeats one build under the installed English catalogue.
 */
#include "AudioSourceList.h"
#include "TestMain.h"

#include <QTranslator>

// The audio page's entries, built from the inputs Qt lists and what the sound server tells of
// them, in both interface languages.

Q_DECLARE_METATYPE(AudioSourceWatcher::Source)

namespace {

using Source = AudioSourceWatcher::Source;
using Kind = AudioSourceList::Kind;

// Only name and description are set, so isMonitor and sinkDescription keep Source's defaults, and
// build treats the result as a microphone.
Source microphone(const QString &name, const QString &description)
{
    Source source;
    source.name = name;
    source.description = description;
    return source;
}

// An empty sinkDescription makes build fall back to the monitor's own description, or to its name
// when that is empty too.
Source monitor(const QString &name, const QString &description, const QString &sinkDescription)
{
    Source source = microphone(name, description);
    source.isMonitor = true;
    source.sinkDescription = sinkDescription;
    return source;
}

// An entry written as "kind|text|id", for readable tables.
QString describe(const AudioSourceList::Entry &entry)
{
    // Any kind other than Microphone and ComputerAudio is written as output.
    const char *kind = entry.kind == Kind::Microphone      ? "mic"
                       : entry.kind == Kind::ComputerAudio ? "playing"
                                                           : "output";
    return QStringLiteral("%1|%2|%3").arg(QLatin1String(kind), entry.text, entry.id);
}

// entries first checks that AudioSourceList::kComputerAudioId equals this. A changed constant then
// fails there rather than in every row.
const QString kToken = QStringLiteral("talvik:computer-audio");

} // namespace

class TestAudioSourceList : public QObject
{
    Q_OBJECT

private slots:
    void entries_data();
    void entries();
    void english();
};

void TestAudioSourceList::entries_data()
{
    // qtIds decide which sources are offered and in what order. sources only supply the text and
    // kind for ids that Qt lists.
    QTest::addColumn<QStringList>("qtIds");
    QTest::addColumn<QVector<Source>>("sources");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("expected");

    const Source builtIn =
        microphone(QStringLiteral("alsa_input.pci.analog-stereo"), QStringLiteral("Built-in Audio"));
    const Source usb =
        microphone(QStringLiteral("alsa_input.usb-Blue_Yeti"), QStringLiteral("Yeti Stereo Microphone"));
    const Source speakers =
        monitor(QStringLiteral("alsa_output.pci.analog-stereo.monitor"),
                QStringLiteral("Monitor of Built-in Audio"), QStringLiteral("Built-in Audio"));
    const Source hdmi =
        monitor(QStringLiteral("hdmi.monitor"), QStringLiteral("Monitor of HDMI"), QStringLiteral("HDMI"));

    // With no server sources, each Qt id becomes a microphone entry whose text is the id itself.
    QTest::newRow("no sound server: Qt's ids")
        << QStringList{QStringLiteral("default"), QStringLiteral("sysdefault:CARD=PCH")} << QVector<Source>{}
        << QString()
        << QStringList{QStringLiteral("mic|default|default"),
                       QStringLiteral("mic|sysdefault:CARD=PCH|sysdefault:CARD=PCH")};
    // The server lists the built-in microphone first, but the entries follow Qt's order.
    QTest::newRow("microphones by description, in Qt's order")
        << QStringList{usb.name, builtIn.name} << QVector<Source>{builtIn, usb} << QString()
        << QStringList{QStringLiteral("mic|Yeti Stereo Microphone|alsa_input.usb-Blue_Yeti"),
                       QStringLiteral("mic|Built-in Audio|alsa_input.pci.analog-stereo")};
    // build regroups Qt's mixed list. The microphones come first, then one playing entry with the
    // token as its id, then an entry for each monitor. Each monitor's text is the prefix plus its
    // output's description, not the monitor's own description.
    QTest::newRow("microphones first, then what is playing, then each output")
        << QStringList{speakers.name, builtIn.name, hdmi.name, usb.name}
        << QVector<Source>{builtIn, speakers, hdmi, usb} << QString()
        << QStringList{
               QStringLiteral("mic|Built-in Audio|alsa_input.pci.analog-stereo"),
               QStringLiteral("mic|Yeti Stereo Microphone|alsa_input.usb-Blue_Yeti"),
               QStringLiteral("playing|电脑声音（正在播放的）|") + kToken,
               QStringLiteral("output|电脑声音：Built-in Audio|alsa_output.pci.analog-stereo.monitor"),
               QStringLiteral("output|电脑声音：HDMI|hdmi.monitor")};
    // usb and hdmi are known to the server but absent from qtIds, so they give no entry. With no
    // monitor listed there is no playing entry.
    QTest::newRow("a source Qt does not list is not offered")
        << QStringList{builtIn.name} << QVector<Source>{builtIn, usb, hdmi} << QString()
        << QStringList{QStringLiteral("mic|Built-in Audio|alsa_input.pci.analog-stereo")};
    // new_mic is unknown to the server, so its id serves as its text.
    QTest::newRow("an id the server does not know yet")
        << QStringList{builtIn.name, QStringLiteral("new_mic")} << QVector<Source>{builtIn} << QString()
        << QStringList{QStringLiteral("mic|Built-in Audio|alsa_input.pci.analog-stereo"),
                       QStringLiteral("mic|new_mic|new_mic")};
    QTest::newRow("no description")
        << QStringList{QStringLiteral("bare"), QStringLiteral("bare_out.monitor")}
        << QVector<Source>{microphone(QStringLiteral("bare"), QString()),
                           monitor(QStringLiteral("bare_out.monitor"), QString(), QString())}
        << QString()
        << QStringList{QStringLiteral("mic|bare|bare"),
                       QStringLiteral("playing|电脑声音（正在播放的）|") + kToken,
                       QStringLiteral("output|电脑声音：bare_out.monitor|bare_out.monitor")};
    QTest::newRow("an output not read yet: its monitor's own description")
        << QStringList{hdmi.name}
        << QVector<Source>{monitor(hdmi.name, QStringLiteral("Monitor of HDMI"), QString())} << QString()
        << QStringList{QStringLiteral("playing|电脑声音（正在播放的）|") + kToken,
                       QStringLiteral("output|电脑声音：Monitor of HDMI|hdmi.monitor")};
    // A stored id other than the token does not bring back the playing entry. A stored id that Qt
    // does not list adds no entry.
    QTest::newRow("no output: what is playing is not offered")
        << QStringList{builtIn.name} << QVector<Source>{builtIn} << QStringLiteral("alsa_input.usb-Blue_Yeti")
        << QStringList{QStringLiteral("mic|Built-in Audio|alsa_input.pci.analog-stereo")};
    // With the token stored, the playing entry stays even though no output is listed.
    QTest::newRow("no output, but what is playing is the stored choice")
        << QStringList{builtIn.name} << QVector<Source>{builtIn} << kToken
        << QStringList{QStringLiteral("mic|Built-in Audio|alsa_input.pci.analog-stereo"),
                       QStringLiteral("playing|电脑声音（正在播放的）|") + kToken};
    // Equal descriptions each get their id appended in parentheses. The unique description keeps
    // its plain text.
    QTest::newRow("two microphones named alike are told apart by id")
        << QStringList{QStringLiteral("yeti_1"), QStringLiteral("yeti_2"), builtIn.name}
        << QVector<Source>{microphone(QStringLiteral("yeti_1"), QStringLiteral("Yeti")),
                           microphone(QStringLiteral("yeti_2"), QStringLiteral("Yeti")), builtIn}
        << QString()
        << QStringList{QStringLiteral("mic|Yeti (yeti_1)|yeti_1"), QStringLiteral("mic|Yeti (yeti_2)|yeti_2"),
                       QStringLiteral("mic|Built-in Audio|alsa_input.pci.analog-stereo")};
    // A stored token yields the playing entry even when nothing at all is listed.
    QTest::newRow("nothing at all") << QStringList{} << QVector<Source>{} << kToken
                                    << QStringList{QStringLiteral("playing|电脑声音（正在播放的）|") +
                                                   kToken};
}

void TestAudioSourceList::entries()
{
    QFETCH(QStringList, qtIds);
    QFETCH(QVector<Source>, sources);
    QFETCH(QString, stored);
    QFETCH(QStringList, expected);

    QCOMPARE(AudioSourceList::kComputerAudioId, kToken);
    QStringList built;
    const QVector<AudioSourceList::Entry> entries = AudioSourceList::build(qtIds, sources, stored);
    for (const AudioSourceList::Entry &entry : entries)
        built.append(describe(entry));
    QCOMPARE(built, expected);
}

void TestAudioSourceList::english()
{
    QTranslator english;
    // build translates the texts as it runs, so the translator can be removed before the
    // comparison. The entries keep the English prefix and the output's sinkDescription, HDMI
    // Screen.
    QVERIFY(english.load(QStringLiteral(":/resources/tr_en.qm")));
    QVERIFY(QCoreApplication::installTranslator(&english));
    const QVector<AudioSourceList::Entry> entries =
        AudioSourceList::build({QStringLiteral("mic"), QStringLiteral("hdmi.monitor")},
                               {microphone(QStringLiteral("mic"), QStringLiteral("Built-in Audio")),
                                monitor(QStringLiteral("hdmi.monitor"), QStringLiteral("Monitor of HDMI"),
                                        QStringLiteral("HDMI Screen"))});
    QCoreApplication::removeTranslator(&english);
    QStringList built;
    for (const AudioSourceList::Entry &entry : entries)
        built.append(describe(entry));
    QCOMPARE(built, (QStringList{QStringLiteral("mic|Built-in Audio|mic"),
                                 QStringLiteral("playing|Computer audio (what is playing)|") + kToken,
                                 QStringLiteral("output|Computer audio: HDMI Screen|hdmi.monitor")}));
}

TALVIK_TEST_MAIN(TestAudioSourceList)
#include "TestAudioSourceList.moc"
