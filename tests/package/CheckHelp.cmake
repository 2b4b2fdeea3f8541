# `talvik-captions <OPTION>` (--help or -h) without any display: exit code 0, the usage text on
# standard output, nothing on standard error.
#
#   cmake -DPROGRAM=<talvik-captions> -DOPTION=--help -P CheckHelp.cmake
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb
            ${PROGRAM} ${OPTION}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 30)
if(NOT result STREQUAL "0")
    message(FATAL_ERROR "${PROGRAM} ${OPTION} ended with '${result}'\n${output}${errors}")
endif()
if(NOT output MATCHES "^Usage: talvik-captions ")
    message(FATAL_ERROR "no usage text on standard output:\n${output}")
endif()
foreach(option -language -from_course --list-sessions --export --format -o)
    if(NOT output MATCHES "\n  ${option} ")
        message(FATAL_ERROR "the usage text does not explain ${option}:\n${output}")
    endif()
endforeach()
if(NOT errors STREQUAL "")
    message(FATAL_ERROR "standard error is not empty:\n${errors}")
endif()
