#pragma once

#include "AudioSourceWatcher.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QVector>

// The inputs the audio page offers, in its order and by the names people know: the microphones
// first, by the names the desktop shows (the device id where the sound server gives none); then
// what the computer plays: one choice that follows whichever output is the default at the
// moment, and one per output (its monitor), by the output's name. Each entry carries the id that
// is stored as useDevName. Pure: it only combines the two lists it is given.
class AudioSourceList
{
    Q_DECLARE_TR_FUNCTIONS(AudioSourceList)

public:
    enum class Kind
    {
        Microphone,
        ComputerAudio, // whatever output is the default now
        OutputMonitor, // one output
    };

    struct Entry
    {
        QString text; // what the list shows
        QString id;   // what useDevName stores
        Kind kind = Kind::Microphone;

        bool operator==(const Entry &other) const
        {
            return text == other.text && id == other.id && kind == other.kind;
        }
    };

    // The stored id of "what the computer plays": no device id can be this (the sound server's
    // names have no ':', and no ALSA device is named so), so a program that does not know it
    // treats it as a device that is not there.
    static const QString kComputerAudioId;

    // `deviceIds`: the inputs Qt lists (QAudioDeviceInfo::deviceName(), in Qt's order), the only
    // ones that can be opened. `sources`: what the sound server tells of them (empty where it is
    // not followed). `stored`: the saved choice; the computer-audio choice is offered when there
    // is an output, or when it is the saved choice.
    static QVector<Entry> build(const QStringList &deviceIds,
                                const QVector<AudioSourceWatcher::Source> &sources,
                                const QString &stored = QString());
};
