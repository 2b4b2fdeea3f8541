# Tests of the pipeline subsystem (talvik_add_test, see cmake/TalvikTest.cmake): the service
# settings, the translation client and the recognition client, against local TLS stand-ins of
# both services (tests/support) and, for capture, a private PulseAudio daemon with virtual
# microphones.
talvik_add_test(TestServiceSettings SOURCES TestServiceSettings.cpp PipelineFixture.h LIBRARIES talvik_core)
talvik_add_test(TestTranslationManager SOURCES TestTranslationManager.cpp PipelineFixture.h
    LIBRARIES talvik_translation TIMEOUT 180)
# The translation client's queue: pace, in flight, retries, timeouts, against a limited service.
talvik_add_test(TestTranslationQueue SOURCES TestTranslationQueue.cpp PipelineFixture.h LIBRARIES talvik_translation
    TIMEOUT 300)
# The translation stand-in's own rate limit, failure share and kept-alive connections.
talvik_add_test(TestTranslationStandIn SOURCES TestTranslationStandIn.cpp LIBRARIES talvik_translation)
talvik_add_test(TestRecognitionClient SOURCES TestRecognitionClient.cpp RecognitionRig.h PipelineFixture.h
    LIBRARIES talvik_pipeline TIMEOUT 300)
# The capture loop on its own, against virtual microphones, and its recovery from a device that
# refuses to start, stalls or fails (through its stream opener).
talvik_add_test(TestAudioCapture SOURCES TestAudioCapture.cpp CaptureFixture.h PipelineFixture.h
    LIBRARIES talvik_pipeline AUDIO TIMEOUT 600)
talvik_add_test(TestAudioCaptureRecovery SOURCES TestAudioCaptureRecovery.cpp CaptureFixture.h PipelineFixture.h
    LIBRARIES talvik_pipeline AUDIO TIMEOUT 180)
# The recognizer streaming a microphone to the recognition stand-in, across its reconnections.
talvik_add_test(TestRecognitionStreaming SOURCES TestRecognitionStreaming.cpp CaptureFixture.h RecognitionRig.h
    PipelineFixture.h LIBRARIES talvik_pipeline AUDIO TIMEOUT 600)
# The longest quick tests (real-time speech): started early, beside the system tests.
set_property(TEST TestAudioCapture PROPERTY COST 40)
set_property(TEST TestRecognitionStreaming PROPERTY COST 60)
# The connection watchdog: a hung handshake and a connection gone silent, through a relay whose
# path can go dead (support/FaultProxy), with a speaking microphone.
talvik_add_test(TestConnectionWatchdog SOURCES TestConnectionWatchdog.cpp CaptureFixture.h RecognitionRig.h
    PipelineFixture.h LIBRARIES talvik_pipeline AUDIO TIMEOUT 180)
# No speech lost across reconnections: the backlog across 20 drops, a 5 s outage and a path gone
# dead, with a virtual microphone playing known audio.
talvik_add_test(TestNoSpeechLost SOURCES TestNoSpeechLost.cpp StreamPieces.h CaptureFixture.h RecognitionRig.h PipelineFixture.h
    LIBRARIES talvik_pipeline AUDIO TIMEOUT 400)
set_property(TEST TestNoSpeechLost PROPERTY COST 60)
# Pausing listening closes the microphone's recording stream and the connection; resuming
# reopens both.
talvik_add_test(TestPauseListening SOURCES TestPauseListening.cpp RecognitionRig.h PipelineFixture.h
    LIBRARIES talvik_pipeline AUDIO TIMEOUT 180)
talvik_add_test(TestPipelineInstance SOURCES TestPipelineInstance.cpp PipelineFixture.h
    LIBRARIES talvik_pipeline)

# Benchmark, not a test: prints the capture-to-socket latency (median, p95) over >= 20 s of speech.
add_executable(CaptureLatency benchmarks/CaptureLatency.cpp CaptureFixture.h PipelineFixture.h)
target_link_libraries(CaptureLatency PRIVATE talvik_options talvik_test_support talvik_pipeline)
target_include_directories(CaptureLatency PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

# What the translation client keeps in memory per request; a measurement, not a test:
# build/bin/TranslationMemory [requests]
add_executable(TranslationMemory benchmarks/TranslationMemory.cpp PipelineFixture.h)
target_link_libraries(TranslationMemory PRIVATE talvik_options talvik_test_support talvik_translation)
target_include_directories(TranslationMemory PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
# The translation queue under a burst, at a lecture's pace and its cost per sentence; a
# measurement, not a test: build/bin/TranslationBurst [burst] [lecture] [queue]
add_executable(TranslationBurst benchmarks/TranslationBurst.cpp PipelineFixture.h)
target_link_libraries(TranslationBurst PRIVATE talvik_options talvik_test_support talvik_translation)
target_include_directories(TranslationBurst PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

# The recognition connection's audio backlog on a clock of the test's: order, limit, frames, pace.
talvik_add_test(TestAudioBacklog SOURCES TestAudioBacklog.cpp PipelineFixture.h LIBRARIES talvik_pipeline)
# The recognition service's messages, read one at a time.
talvik_add_test(TestResultParser SOURCES TestResultParser.cpp LIBRARIES talvik_recognition)
# Each recognition provider's frames and how it reads its service's messages.
talvik_add_test(TestRecognitionProviders SOURCES TestRecognitionProviders.cpp LIBRARIES talvik_recognition)
# The connection with the other providers against stand-ins of their services: the wire, the
# results, backoff and refused pace, backlog across a drop, keep-alive, language.
talvik_add_test(TestProviderConnection SOURCES TestProviderConnection.cpp PipelineFixture.h
    LIBRARIES talvik_pipeline TIMEOUT 300)
# The connection to the recognition service alone, against the stand-in: no microphone, no captions.
talvik_add_test(TestRecognitionConnection SOURCES TestRecognitionConnection.cpp RecognitionRig.h PipelineFixture.h
    LIBRARIES talvik_pipeline TIMEOUT 300)
# How soon the connection is tried again, why, and what the status says of it.
talvik_add_test(TestConnectionBackoff SOURCES TestConnectionBackoff.cpp RecognitionRig.h PipelineFixture.h
    LIBRARIES talvik_pipeline TIMEOUT 300)
# The planned hand-over to the next connection before the service's hour is up, with the hour
# shortened: no gap, no repeat, no caption pause, results from one connection at a time.
talvik_add_test(TestHourHandOver SOURCES TestHourHandOver.cpp StreamPieces.h CaptureFixture.h RecognitionRig.h PipelineFixture.h
    LIBRARIES talvik_pipeline AUDIO TIMEOUT 180)
# The translation services other than the first one, each against its stand-in: the bytes of
# their requests, what each kind of answer means, Retry-After, their own pace and language codes.
talvik_add_test(TestTranslationProviders SOURCES TestTranslationProviders.cpp ProviderRig.h PipelineFixture.h
    LIBRARIES talvik_translation TIMEOUT 300)
