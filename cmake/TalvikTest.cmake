# talvik_add_test(<name> SOURCES <files...> LIBRARIES <targets...> [RESOURCES] [AUDIO] [TIMEOUT <s>] [LABELS <l...>])
#
# One QtTest executable per tested class, registered with CTest. Every test runs headless
# (offscreen platform) with its own temporary config location, set up by the test's main
# (tests/support/TestMain.h). AUDIO tests start a private PulseAudio daemon of their own.
set(TALVIK_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
if(SANITIZE)
    # Any sanitizer report fails the test.
    list(APPEND TALVIK_TEST_ENVIRONMENT
        "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
        "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp:print_suppressions=0"
        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()

function(talvik_add_test name)
    cmake_parse_arguments(T "RESOURCES;AUDIO" "TIMEOUT" "SOURCES;LIBRARIES;LABELS" ${ARGN})
    set(sources ${T_SOURCES})
    if(T_RESOURCES)
        list(APPEND sources $<TARGET_OBJECTS:talvik_resources>)
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE talvik_options talvik_test_support Qt5::Test ${T_LIBRARIES})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set(labels ${T_LABELS})
    if(T_AUDIO)
        list(APPEND labels audio)
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        LABELS "${labels}"
        ENVIRONMENT "${TALVIK_TEST_ENVIRONMENT}")
endfunction()
