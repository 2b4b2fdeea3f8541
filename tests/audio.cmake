# Tests of the audio subsystem (talvik_add_test, see cmake/TalvikTest.cmake).
