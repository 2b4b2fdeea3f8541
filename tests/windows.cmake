# Tests of the windows subsystem (talvik_add_test, see cmake/TalvikTest.cmake).
talvik_add_test(TestCaptionRenderer SOURCES TestCaptionRenderer.cpp CaptionDocumentCheck.h
    LIBRARIES talvik_windows TIMEOUT 300)
talvik_add_test(TestLanguageSettingPopup SOURCES TestLanguageSettingPopup.cpp LIBRARIES talvik_windows RESOURCES)
talvik_add_test(TestStatusIndicator SOURCES TestStatusIndicator.cpp StatusStates.h
    LIBRARIES talvik_windows RESOURCES)
talvik_add_test(TestTranslationWindow SOURCES TestTranslationWindow.cpp CaptionDocumentCheck.h StatusStates.h
    LIBRARIES talvik_windows RESOURCES)
talvik_add_test(TestTranslationMiniWindow SOURCES TestTranslationMiniWindow.cpp CaptionDocumentCheck.h StatusStates.h
    LIBRARIES talvik_windows RESOURCES)
# The program's menu (tray icon or title strip button): its entries per mode, pausing, the caption
# bar's click-through and what can undo it.
talvik_add_test(TestAppMenu SOURCES TestAppMenu.cpp LIBRARIES talvik_windows RESOURCES)
# Saving this run's transcript from the main window's title strip, and the window of past ones.
talvik_add_test(TestTranscriptSaving SOURCES TestTranscriptSaving.cpp SettingsTestSupport.h
    LIBRARIES talvik_windows RESOURCES)

# The status in both caption windows, brought about by the service stand-ins and a virtual
# microphone; and the same on machines without any microphone (no sound server, or one without
# microphones).
talvik_add_test(TestStatusEndToEnd SOURCES TestStatusEndToEnd.cpp StatusStates.h CaptionWindowLookup.h
    PipelineFixture.h LIBRARIES talvik_windows RESOURCES AUDIO TIMEOUT 240)
foreach(mode none empty)
    add_test(NAME TestStatusEndToEnd_${mode} COMMAND TestStatusEndToEnd noMicrophone)
    set_tests_properties(TestStatusEndToEnd_${mode} PROPERTIES
        TIMEOUT 120
        LABELS audio
        ENVIRONMENT "${TALVIK_TEST_ENVIRONMENT};TALVIK_SOUND_SERVER=${mode}")
endforeach()

# The platform seam: offscreen like every test, and on a real X server when Xvfb is installed.
talvik_add_test(TestPlatformWindow SOURCES TestPlatformWindow.cpp LIBRARIES talvik_platform)
if(UNIX AND NOT APPLE)
    find_package(Qt5 5.15 REQUIRED COMPONENTS X11Extras)
    find_package(X11 REQUIRED)
    target_link_libraries(TestPlatformWindow PRIVATE Qt5::X11Extras X11::xcb)
    target_compile_definitions(TestPlatformWindow PRIVATE TALVIK_PLATFORM_X11)
    find_program(XVFB_RUN xvfb-run)
    if(XVFB_RUN)
        set(x11_environment ${TALVIK_TEST_ENVIRONMENT})
        list(FILTER x11_environment EXCLUDE REGEX "^QT_QPA_PLATFORM=")
        # No session bus: the xcb plugin's D-Bus probing would only leak in sanitizer builds.
        list(APPEND x11_environment "QT_QPA_PLATFORM=xcb" "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent")
        add_test(NAME TestPlatformWindowX11
            COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:TestPlatformWindow>)
        set_tests_properties(TestPlatformWindowX11 PROPERTIES TIMEOUT 120 ENVIRONMENT "${x11_environment}")
    endif()
endif()

# The global shortcut: never active offscreen; on a real X server (Xvfb, keys typed by xdotool)
# when Xvfb is installed.
talvik_add_test(TestGlobalShortcut SOURCES TestGlobalShortcut.cpp LIBRARIES talvik_platform)
if(UNIX AND NOT APPLE)
    target_link_libraries(TestGlobalShortcut PRIVATE Qt5::X11Extras X11::xcb)
    target_compile_definitions(TestGlobalShortcut PRIVATE TALVIK_PLATFORM_X11)
    if(XVFB_RUN)
        add_test(NAME TestGlobalShortcutX11
            COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:TestGlobalShortcut>)
        set_tests_properties(TestGlobalShortcutX11 PROPERTIES TIMEOUT 120 ENVIRONMENT "${x11_environment}")
    endif()
endif()

# Prints the cost of one caption refresh at 10 to 10,000 entries next to setting the whole
# caption document; a measurement, not a test: build/bin/CaptionRefresh [--quick]
add_executable(CaptionRefresh benchmarks/CaptionRefresh.cpp $<TARGET_OBJECTS:talvik_resources>)
target_link_libraries(CaptionRefresh PRIVATE talvik_options talvik_test_support talvik_windows)

# Pictures of the service status in both caption windows, one per state, for the README
# (tools/screenshots.sh): build/bin/StatusScreenshots <folder> [zh|en]
add_executable(StatusScreenshots tools/StatusScreenshots.cpp tools/PictureTool.h StatusStates.h $<TARGET_OBJECTS:talvik_resources>)
target_link_libraries(StatusScreenshots PRIVATE talvik_options talvik_test_support talvik_windows)
target_include_directories(StatusScreenshots PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

# The Transcripts window over a few sessions, and the newest one as SRT, for the README
# (tools/screenshots.sh): build/bin/TranscriptScreenshots <folder> [zh|en]
add_executable(TranscriptScreenshots tools/TranscriptScreenshots.cpp tools/PictureTool.h $<TARGET_OBJECTS:talvik_resources>)
target_link_libraries(TranscriptScreenshots PRIVATE talvik_options talvik_test_support talvik_windows)

# Every text of every window fits where it is drawn, at scale factors 1, 1.5 and 2, in either
# interface language (one per process: the language names are read once).
talvik_add_test(TestTextFits SOURCES TestTextFits.cpp CaptionWindowLookup.h SettingsTestSupport.h StatusStates.h
    LIBRARIES talvik_windows RESOURCES AUDIO)
set_property(TEST TestTextFits APPEND PROPERTY ENVIRONMENT QT_SCALE_FACTOR=1 TALVIK_INTERFACE=zh)
foreach(scale 1 1.5 2)
    foreach(language zh en)
        if(scale STREQUAL "1" AND language STREQUAL "zh")
            continue()
        endif()
        set(name TestTextFits_${scale}_${language})
        add_test(NAME ${name} COMMAND TestTextFits)
        set_tests_properties(${name} PROPERTIES
            TIMEOUT 120
            LABELS audio
            ENVIRONMENT "${TALVIK_TEST_ENVIRONMENT};QT_SCALE_FACTOR=${scale};TALVIK_INTERFACE=${language}")
    endforeach()
endforeach()

# At a scale of 2 the windows' images come from their @2x files.
talvik_add_test(TestHighDpiImages SOURCES TestHighDpiImages.cpp LIBRARIES talvik_windows RESOURCES)
set_property(TEST TestHighDpiImages APPEND PROPERTY ENVIRONMENT QT_SCALE_FACTOR=2)
# The language popup's "Other pair…" chooser, the last five pairs kept, and the pairs the chosen
# translation service cannot translate greyed.
talvik_add_test(TestOtherPair SOURCES TestOtherPair.cpp LIBRARIES talvik_windows RESOURCES)

# The Service page with another translation service chosen, the language popup's "Other pair…"
# and its chooser, for the README (tools/screenshots.sh): build/bin/ProviderScreenshots <folder> [zh|en]
add_executable(ProviderScreenshots tools/ProviderScreenshots.cpp tools/PictureTool.h $<TARGET_OBJECTS:talvik_resources>)
target_link_libraries(ProviderScreenshots PRIVATE talvik_options talvik_test_support talvik_windows)
