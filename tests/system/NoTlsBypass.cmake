# Fails when any C++ source of the project could let a connection through whose certificate does
# not verify: a call of ignoreSslErrors (in any form: a call, a slot, a member pointer) anywhere,
# or a peer verification mode other than verifying in the program's own code (a client in
# VerifyNone or QueryPeer mode accepts any certificate; the test stand-ins, which are servers
# that do not ask for client certificates, may use them).
#
#   cmake -DROOT=<source tree> -DDIRS="app;recognition;..." -DPROGRAM_DIRS="app;..." -P NoTlsBypass.cmake
if(NOT ROOT OR NOT DIRS)
    message(FATAL_ERROR "ROOT and DIRS must be given")
endif()

function(scan dirs pattern what out)
    set(hits "")
    foreach(dir IN LISTS dirs)
        file(GLOB_RECURSE sources LIST_DIRECTORIES false
            "${ROOT}/${dir}/*.cpp" "${ROOT}/${dir}/*.cc" "${ROOT}/${dir}/*.cxx" "${ROOT}/${dir}/*.c"
            "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.hpp" "${ROOT}/${dir}/*.mm")
        foreach(source IN LISTS sources)
            file(READ "${source}" content)
            if(content MATCHES "${pattern}")
                list(APPEND hits "${source}: ${what}")
            endif()
        endforeach()
    endforeach()
    set(${out} "${hits}" PARENT_SCOPE)
endfunction()

scan("${DIRS}" "ignoreSslErrors" "ignores TLS errors" ignored)
set(modes "")
if(PROGRAM_DIRS)
    scan("${PROGRAM_DIRS}" "VerifyNone|QueryPeer" "does not verify the peer" modes)
endif()
set(all ${ignored} ${modes})
list(LENGTH all count)
if(count GREATER 0)
    list(JOIN all "\n" report)
    message(FATAL_ERROR "TLS verification bypassed in ${count} file(s):\n${report}")
endif()
message(STATUS "no TLS verification bypass in ${DIRS}")
