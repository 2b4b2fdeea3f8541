# Tests of the session transcripts (talvik_add_test, see cmake/TalvikTest.cmake).

# Exports in every format; SRT and WebVTT are read back with ffmpeg (tools/setup.sh installs it).
talvik_add_test(TestTranscriptExport SOURCES TestTranscriptExport.cpp LIBRARIES talvik_transcript RESOURCES)

# Benchmark, not a test: the time to render and write a 10,000-sentence session in each format.
# build/bin/TranscriptExportCost [sentences]
add_executable(TranscriptExportCost benchmarks/TranscriptExportCost.cpp)
target_link_libraries(TranscriptExportCost PRIVATE talvik_options talvik_transcript)

# The transcript store: round trip, commits within 100 ms, a locked, damaged, newer, full or
# read-only file (the last two on a tmpfs in a private mount namespace, as root), a second process.
talvik_add_test(TestTranscriptStore SOURCES TestTranscriptStore.cpp LIBRARIES talvik_transcript RESOURCES)

# talvik-captions --list-sessions / --export: in-process, then the built program without a display,
# also while a store keeps writing the same file.
talvik_add_test(TestTranscriptCommand SOURCES TestTranscriptCommand.cpp LIBRARIES talvik_app RESOURCES)
target_compile_definitions(TestTranscriptCommand PRIVATE TALVIK_CAPTIONS_PROGRAM="$<TARGET_FILE:talvik-captions>")
add_dependencies(TestTranscriptCommand talvik-captions)

# Benchmark, not a test: the GUI thread's cost of storing a sentence and its translation, median
# and 99th percentile, at 10 and at 10,000 sentences in the session. build/bin/TranscriptStoreCost
add_executable(TranscriptStoreCost benchmarks/TranscriptStoreCost.cpp)
target_link_libraries(TranscriptStoreCost PRIVATE talvik_options talvik_transcript)

# The recognizer's run as the store receives it: sentences, times, translations, failures, half
# sentences, the setting, and an unwritable file in the status.
talvik_add_test(TestTranscriptRecorder SOURCES TestTranscriptRecorder.cpp RecognitionRig.h PipelineFixture.h
    LIBRARIES talvik_pipeline TIMEOUT 180)
