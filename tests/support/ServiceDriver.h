#pragma once

#include "PulseAudioServer.h"
#include "RecognitionStandIn.h"
#include "TranslationStandIn.h"
#include "VirtualMicrophone.h"

#include <QString>
#include <memory>

// What the stand-alone service drivers (talvik_scripted_services, talvik_load_services) share: a
// private PulseAudio daemon with one virtual microphone, both service stand-ins, the program's
// config.ini under DIR/talvik-captions pointing at them, and the hand-over to whoever starts the
// program: the lines
//   XDG_RUNTIME_DIR=...   PULSE_SERVER=...   READY
// on stdout, then the stand-ins serve until the file DIR/stop appears.
class ServiceDriver
{
public:
    // One line of the driver's output, flushed at once.
    static void say(const QString &line);

    // Starts it all for a program whose XDG_DATA_HOME is `dataHome`; on failure says "ERROR ...".
    bool start(const QString &dataHome, const QString &microphoneName);
    VirtualMicrophone &microphone() { return *m_Microphone; }
    // Says the environment and READY, then serves until DIR/stop appears. Returns the exit code.
    int exec();

    RecognitionStandIn recognition;
    TranslationStandIn translation;

private:
    QString m_DataHome;
    PulseAudioServer m_Sound;
    std::unique_ptr<VirtualMicrophone> m_Microphone;
};
