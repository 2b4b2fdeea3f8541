# Tests of the audio subsystem (talvik_add_test, see cmake/TalvikTest.cmake).

# The machine's microphones for tests: a private PulseAudio daemon with virtual microphones.
talvik_add_test(TestVirtualMicrophone SOURCES TestVirtualMicrophone.cpp LIBRARIES talvik_core AUDIO TIMEOUT 300)

# Microphone selection of the configuration store against virtual microphones, and the same on
# a machine without any sound server.
talvik_add_test(TestAudioDevices SOURCES TestAudioDevices.cpp LIBRARIES talvik_core AUDIO TIMEOUT 300)
add_test(NAME TestAudioDevices_noSoundServer COMMAND TestAudioDevices noMicrophone)
set_tests_properties(TestAudioDevices_noSoundServer PROPERTIES
    TIMEOUT 120
    LABELS audio
    ENVIRONMENT "${TALVIK_TEST_ENVIRONMENT};TALVIK_SOUND_SERVER=none")

# The sound server's sources followed through its change notifications, and the same on a machine
# whose sound server does not answer or is not there.
talvik_add_test(TestAudioSourceWatcher SOURCES TestAudioSourceWatcher.cpp
    LIBRARIES talvik_platform_audio Qt5::Multimedia AUDIO TIMEOUT 120)
add_test(NAME TestAudioSourceWatcher_noSoundServer COMMAND TestAudioSourceWatcher noReachableServer)
set_tests_properties(TestAudioSourceWatcher_noSoundServer PROPERTIES
    TIMEOUT 120
    LABELS audio
    ENVIRONMENT "${TALVIK_TEST_ENVIRONMENT};TALVIK_SOUND_SERVER=none")

# The audio page's entries (microphones by name, then what the computer plays), built from Qt's
# device ids and the sound server's sources; both interface languages.
talvik_add_test(TestAudioSourceList SOURCES TestAudioSourceList.cpp LIBRARIES talvik_recognition RESOURCES)
# What the computer plays as the input: outputs listed on the audio page, the choice that follows
# the default output stored and kept across a restart, its level test, and played audio reaching
# the recognition stand-in.
talvik_add_test(TestComputerAudio SOURCES TestComputerAudio.cpp SettingsTestSupport.h RecognitionRig.h PipelineFixture.h
    LIBRARIES talvik_settings talvik_pipeline RESOURCES AUDIO TIMEOUT 300)
