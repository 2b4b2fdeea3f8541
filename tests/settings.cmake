# Tests of the settings subsystem (talvik_add_test, see cmake/TalvikTest.cmake).
