# Tests of the settings subsystem (talvik_add_test, see cmake/TalvikTest.cmake).
# Against the microphone of a private sound server, opened through a scripted stream.
talvik_add_test(TestVoiceTestThread SOURCES TestVoiceTestThread.cpp LIBRARIES talvik_settings AUDIO TIMEOUT 300)
talvik_add_test(TestVolumeTestWidget SOURCES TestVolumeTestWidget.cpp LIBRARIES talvik_settings)
talvik_add_test(TestCaptionSettingWidget SOURCES TestCaptionSettingWidget.cpp SettingsTestSupport.h LIBRARIES talvik_settings RESOURCES)
# Includes fifty open/close cycles of a window whose microphone test runs.
talvik_add_test(TestSettingWindow SOURCES TestSettingWindow.cpp SettingsTestSupport.h LIBRARIES talvik_settings
    RESOURCES AUDIO TIMEOUT 600)

# The audio page against virtual microphones, and the same on machines without any microphone.
talvik_add_test(TestVoiceSettingWidget SOURCES TestVoiceSettingWidget.cpp SettingsTestSupport.h LIBRARIES talvik_settings RESOURCES AUDIO
    TIMEOUT 600)
foreach(mode none empty)
    add_test(NAME TestVoiceSettingWidget_${mode} COMMAND TestVoiceSettingWidget noMicrophone)
    set_tests_properties(TestVoiceSettingWidget_${mode} PROPERTIES
        TIMEOUT 120
        LABELS audio
        ENVIRONMENT "${TALVIK_TEST_ENVIRONMENT};TALVIK_SOUND_SERVER=${mode}")
endforeach()

# The service page's test buttons: the probes against the service stand-ins.
talvik_add_test(TestStartFrame SOURCES TestStartFrame.cpp LIBRARIES talvik_recognition)
talvik_add_test(TestRecognitionProbe SOURCES TestRecognitionProbe.cpp LIBRARIES talvik_recognition)
talvik_add_test(TestTranslationProbe SOURCES TestTranslationProbe.cpp LIBRARIES talvik_translation)
# The service page, on a private session bus without a keyring.
talvik_add_test(TestServiceSettingWidget SOURCES TestServiceSettingWidget.cpp support/PrivateKeyring.cpp
    support/PrivateKeyring.h LIBRARIES talvik_settings RESOURCES)
# The Service page's recognition provider choice, its fields, Test buttons and saving.
talvik_add_test(TestRecognitionServiceFields SOURCES TestRecognitionServiceFields.cpp support/PrivateKeyring.cpp
    support/PrivateKeyring.h LIBRARIES talvik_settings RESOURCES)

# The README's pictures of the Service page with a Vosk server and with Deepgram chosen
# (tools/screenshots.sh): build/bin/ServicePageScreenshots <folder> [zh|en]
add_executable(ServicePageScreenshots tools/ServicePageScreenshots.cpp tools/PictureTool.h
    $<TARGET_OBJECTS:talvik_resources>)
target_link_libraries(ServicePageScreenshots PRIVATE talvik_options talvik_test_support talvik_settings)
# The service page's choice of translation service and each service's fields and Test button.
talvik_add_test(TestTranslationServiceFields SOURCES TestTranslationServiceFields.cpp support/PrivateKeyring.cpp
    support/PrivateKeyring.h LIBRARIES talvik_settings RESOURCES)
