/*
 * Builds the audio page's ordered input list by matching Qt's device ids to the sound server's
 * sources by name. Each id becomes either a microphone, labelled with its description, or an
 * output monitor, labelled with its sink's name. The result lists microphones in Qt's order, then
 * the computer-audio entry, then the monitors. Texts that occur more than once get the id
 * appended.
 */
#include "AudioSourceList.h"

#include <QHash>

const QString AudioSourceList::kComputerAudioId = QStringLiteral("talvik:computer-audio");

QVector<AudioSourceList::Entry> AudioSourceList::build(const QStringList &deviceIds,
                                                       const QVector<AudioSourceWatcher::Source> &sources,
                                                       const QString &stored)
{
    // The pointers point into `sources` and stay valid for this call only. A repeated name keeps
    // the last source, since insert() replaces.
    QHash<QString, const AudioSourceWatcher::Source *> byName;
    for (const AudioSourceWatcher::Source &source : sources)
        byName.insert(source.name, &source);

    QVector<Entry> microphones;
    QVector<Entry> monitors;
    QHash<QString, int> textCount;
    for (const QString &id : deviceIds) {
        // An id the sound server did not describe gives nullptr, so it is listed as a microphone
        // under its own id.
        const AudioSourceWatcher::Source *source = byName.value(id);
        Entry entry;
        entry.id = id;
        if (source && source->isMonitor) {
            // Fallback order: the output's description, else the monitor's own description, else
            // the raw id.
            const QString output = !source->sinkDescription.isEmpty() ? source->sinkDescription
                                   : !source->description.isEmpty()   ? source->description
                                                                      : id;
            entry.kind = Kind::OutputMonitor;
            entry.text = tr("电脑声音：%1").arg(output);
            monitors.append(entry);
        } else {
            entry.text = source && !source->description.isEmpty() ? source->description : id;
            microphones.append(entry);
        }
        // Counted before the computer-audio entry is added, so that entry never takes part in the
        // duplicate check.
        ++textCount[entry.text];
    }

    QVector<Entry> entries = microphones;
    // With no monitors and an empty stored choice the entry is left out. A stored kComputerAudioId
    // keeps it listed, so the saved choice can still be shown.
    if (!monitors.isEmpty() || stored == kComputerAudioId)
        entries.append({tr("电脑声音（正在播放的）"), kComputerAudioId, Kind::ComputerAudio});
    entries += monitors;
    // Two devices the desktop names alike (two microphones of one model) are told apart by id.
    for (Entry &entry : entries) {
        // Example: two microphones both described "USB Mic", with ids a and b, become "USB Mic
        // (a)" and "USB Mic (b)".
        if (entry.kind != Kind::ComputerAudio && textCount.value(entry.text) > 1)
            entry.text += QStringLiteral(" (%1)").arg(entry.id);
    }
    return entries;
}
