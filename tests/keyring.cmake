# The service keys in the desktop keyring (talvik_add_test, see cmake/TalvikTest.cmake). Each test
# process starts its own session bus and gnome-keyring-daemon; the session bus is chosen at its first
# use, so each situation runs in a process of its own (TALVIK_TEST_KEYRING).
find_package(Qt5 5.15 REQUIRED COMPONENTS DBus)
talvik_add_test(TestSecretStore SOURCES TestSecretStore.cpp support/PrivateKeyring.cpp support/PrivateKeyring.h
    LIBRARIES talvik_core Qt5::DBus LABELS keyring)
foreach(mode none silent)
    add_test(NAME TestSecretStore_${mode} COMMAND TestSecretStore)
    set_tests_properties(TestSecretStore_${mode} PROPERTIES
        TIMEOUT 120
        LABELS keyring
        ENVIRONMENT "${TALVIK_TEST_ENVIRONMENT};TALVIK_TEST_KEYRING=${mode}")
endforeach()
# The translation services' keys in the keyring.
talvik_add_test(TestProviderKeys SOURCES TestProviderKeys.cpp support/PrivateKeyring.cpp support/PrivateKeyring.h
    LIBRARIES talvik_core Qt5::DBus LABELS keyring)
