# Tests of the pipeline subsystem (talvik_add_test, see cmake/TalvikTest.cmake).
