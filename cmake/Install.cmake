# Installs talvik-captions as a desktop program and packages it as a .deb:
#   cmake --install build [--prefix DIR] [--strip]
#   cd build && cpack -G DEB          # talvik-captions_<version>_<arch>.deb
#
# Only the program and its desktop files are installed: the program in bin/, its menu entry in
# share/applications, its icon in share/icons/hicolor (16 to 256 px) and its AppStream metadata in
# share/metainfo. Tests, benchmarks and tools are never installed.
include(GNUInstallDirs)

set(TALVIK_APP_ID io.github.talvik.Captions)
set(TALVIK_ICON_SIZES 16 22 24 32 48 64 128 256)
set(TALVIK_DESKTOP_FILE ${PROJECT_SOURCE_DIR}/resources/desktop/${TALVIK_APP_ID}.desktop)
set(TALVIK_METAINFO_SOURCE ${PROJECT_SOURCE_DIR}/resources/desktop/${TALVIK_APP_ID}.metainfo.xml)

# The screenshots of docs/screenshots are named in the AppStream metadata only when they can be
# fetched from the web: give the address of the folder that serves them, e.g.
#   -DTALVIK_SCREENSHOTS_URL=https://example.org/talvik-captions/docs/screenshots
set(TALVIK_SCREENSHOTS_URL "" CACHE STRING "Web address of the folder serving docs/screenshots (AppStream screenshots)")

if(TALVIK_SCREENSHOTS_URL)
    string(REGEX REPLACE "/+$" "" screenshots_url "${TALVIK_SCREENSHOTS_URL}")
    set(screenshots "  <screenshots>\n")
    foreach(shot
            "caption-bar-hover-en.png|The caption bar above other windows, each sentence translated under it"
            "main-window-en.png|The maximised caption window"
            "transcripts-window-en.png|Past sessions, ready to be saved as text, SRT, WebVTT or CSV"
            "settings-service-en.png|Your own service accounts")
        string(REPLACE "|" ";" shot "${shot}")
        list(GET shot 0 file)
        list(GET shot 1 caption)
        if(screenshots STREQUAL "  <screenshots>\n")
            string(APPEND screenshots "    <screenshot type=\"default\">\n")
        else()
            string(APPEND screenshots "    <screenshot>\n")
        endif()
        string(APPEND screenshots "      <caption>${caption}</caption>\n"
            "      <image>${screenshots_url}/${file}</image>\n    </screenshot>\n")
    endforeach()
    string(APPEND screenshots "  </screenshots>\n")
    file(READ ${TALVIK_METAINFO_SOURCE} metainfo)
    string(REPLACE "</component>" "${screenshots}</component>" metainfo "${metainfo}")
    set(TALVIK_METAINFO_FILE ${CMAKE_BINARY_DIR}/resources/desktop/${TALVIK_APP_ID}.metainfo.xml)
    file(CONFIGURE OUTPUT ${TALVIK_METAINFO_FILE} CONTENT "${metainfo}" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TALVIK_METAINFO_SOURCE})
else()
    set(TALVIK_METAINFO_FILE ${TALVIK_METAINFO_SOURCE})
endif()

install(TARGETS talvik-captions RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TALVIK_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TALVIK_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size ${TALVIK_ICON_SIZES})
    install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/hicolor/${size}x${size}/apps/talvik-captions.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The .deb. Its Depends line comes from dpkg-shlibdeps (the libraries the program links), plus
# the Qt plug-ins it loads at run time, which no linker sees: the SQLite driver for the
# transcripts and the PulseAudio backend of Qt Multimedia for the microphone.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvik-captions)
set(CPACK_PACKAGE_VENDOR "Talvik")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live captions of speech, each sentence translated")
# Lines of the long description, as dpkg shows them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Talvik captions listens to the microphone and shows what is said as live\n"
    "captions in a translucent, always-on-top caption bar or a maximised caption\n"
    "window. Every finished sentence is translated and shown under it.\n"
    "Recognition and translation are done by cloud services, with accounts of\n"
    "your own. Every session is kept as a transcript that can be saved as plain\n"
    "text, SRT, WebVTT or CSV.")
set(CPACK_PACKAGE_CONTACT "Talvik captions developers <talvik-captions@example.invalid>"
    CACHE STRING "Maintainer of the .deb (Name <address>)")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5sql5-sqlite, libqt5multimedia5-plugins")
# The Chinese interface needs a CJK font; without a keyring the keys can be kept in config.ini.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Without the debugging symbols of a RelWithDebInfo build the program is 0.7 MB instead of 18 MB.
set(CPACK_STRIP_FILES ON)
include(CPack)
