# Tests of the windows subsystem (talvik_add_test, see cmake/TalvikTest.cmake).
