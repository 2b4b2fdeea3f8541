# Tests of the embedded resources (talvik_add_test, see cmake/TalvikTest.cmake).
