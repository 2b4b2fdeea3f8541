# Tests of the pipeline subsystem (talvik_add_test, see cmake/TalvikTest.cmake): the service
# settings, the translation client and the recognition client, against local TLS stand-ins of
# both services (tests/support) and, for capture, a private PulseAudio daemon with virtual
# microphones.
talvik_add_test(TestServiceSettings SOURCES TestServiceSettings.cpp PipelineFixture.h LIBRARIES talvik_app)
talvik_add_test(TestTranslationManager SOURCES TestTranslationManager.cpp PipelineFixture.h
    LIBRARIES talvik_translation TIMEOUT 180)
talvik_add_test(TestRecognitionClient SOURCES TestRecognitionClient.cpp RecognitionRig.h PipelineFixture.h
    LIBRARIES talvik_recognition TIMEOUT 300)
