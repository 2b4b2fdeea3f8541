# The desktop files as committed, checked the way a distribution would check them, and against each
# other: the menu entry passes desktop-file-validate (warnings included), the AppStream metadata
# passes appstreamcli validate --no-net, both name the same program and icon, the icon exists as a
# PNG of the right size at every size, and the metadata's newest release is the project's version.
#
#   cmake -DAPP_ID=<id> -DDESKTOP_FILE=<file> "-DMETAINFO_FILES=<file>;..." -DICON_DIR=<hicolor dir>
#         "-DICON_SIZES=16;22;..." -DVERSION=<x.y.z> -DDESKTOP_FILE_VALIDATE=<path>
#         -DAPPSTREAMCLI=<path> -P CheckDesktopFiles.cmake
set(failures "")
macro(fail message)
    string(APPEND failures "${message}\n")
endmacro()

foreach(tool DESKTOP_FILE_VALIDATE APPSTREAMCLI)
    if(NOT EXISTS "${${tool}}")
        message(FATAL_ERROR "${tool} not found (tools/setup.sh installs desktop-file-utils and appstream)")
    endif()
endforeach()

# The menu entry.
execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${DESKTOP_FILE}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR output MATCHES "(error|warning):")
    fail("desktop-file-validate ${DESKTOP_FILE} (exit ${result}):\n${output}")
endif()
file(STRINGS ${DESKTOP_FILE} exec REGEX "^Exec=")
file(STRINGS ${DESKTOP_FILE} icon REGEX "^Icon=")
if(NOT exec MATCHES "^Exec=talvik-captions( |;|$)")
    fail("the menu entry does not start talvik-captions: ${exec}")
endif()
if(NOT icon STREQUAL "Icon=talvik-captions")
    fail("the menu entry's icon is not talvik-captions: ${icon}")
endif()

# The AppStream metadata (as committed, and as installed when the build adds screenshots).
foreach(metainfo ${METAINFO_FILES})
    execute_process(COMMAND ${APPSTREAMCLI} validate --no-net ${metainfo}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        fail("appstreamcli validate --no-net ${metainfo} (exit ${result}):\n${output}")
    endif()
    file(READ ${metainfo} xml)
    if(NOT xml MATCHES "<id>${APP_ID}</id>")
        fail("${metainfo}: the id is not ${APP_ID}")
    endif()
    if(NOT xml MATCHES "<launchable type=\"desktop-id\">${APP_ID}.desktop</launchable>")
        fail("${metainfo}: does not launch ${APP_ID}.desktop")
    endif()
    if(NOT xml MATCHES "<binary>talvik-captions</binary>")
        fail("${metainfo}: does not provide the talvik-captions binary")
    endif()
    if(NOT xml MATCHES "<description>[ \n]*<p>")
        fail("${metainfo}: no description")
    endif()
    # Releases are listed newest first.
    if(NOT xml MATCHES "<release version=\"([^\"]+)\"" OR NOT CMAKE_MATCH_1 STREQUAL VERSION)
        fail("${metainfo}: the newest release is '${CMAKE_MATCH_1}', the project is ${VERSION}")
    endif()
endforeach()
list(GET METAINFO_FILES 0 committed)
file(READ ${committed} xml)
if(xml MATCHES "<screenshot")
    fail("${committed}: screenshots belong to the build (TALVIK_SCREENSHOTS_URL), not to the committed file")
endif()

# The icon, a PNG of N x N pixels at every size.
foreach(size ${ICON_SIZES})
    set(png ${ICON_DIR}/${size}x${size}/apps/talvik-captions.png)
    if(NOT EXISTS ${png})
        fail("missing ${png}")
        continue()
    endif()
    file(READ ${png} header HEX LIMIT 24)
    string(SUBSTRING "${header}" 0 16 signature)
    string(SUBSTRING "${header}" 32 8 width)
    string(SUBSTRING "${header}" 40 8 height)
    math(EXPR width "0x${width}")
    math(EXPR height "0x${height}")
    if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT width EQUAL size OR NOT height EQUAL size)
        fail("${png} is not a ${size} x ${size} PNG (${width} x ${height})")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "${failures}")
endif()
message(STATUS "desktop entry, AppStream metadata and ${ICON_SIZES} px icons are valid")
