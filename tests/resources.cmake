# Tests of the embedded resources (talvik_add_test, see cmake/TalvikTest.cmake).
talvik_add_test(TestResources SOURCES TestResources.cpp LIBRARIES talvik_core RESOURCES)
