# The door as one static program on musl, the small C library (Debian: musl-tools).
#
# Linked against the system's shared glibc, the door starts with the loader, maps the whole
# C library, and the kernel brings in its cached pages around every page the door touches:
# a visit peaks near 1.7 MB resident, most of it the C library and the loader. On musl,
# linked statically, only the few dozen routines the door calls are in the program, one
# file that the nodes of a board share: a visit peaks near 0.35 MB and a node costs less
# than half of what it did.
#
# PLINTHAR_MUSL: AUTO (musl when it is installed and the build can use it), ON (musl or
# stop), OFF (the system's C library). The sanitizers need glibc, so they turn it off.
# The tests' own programs use the same sources compiled for glibc; the end-to-end tests run
# this program.
#
# The g++ on Debian has no musl target of its own, so the door is compiled with the same
# compiler against musl's headers: libstdc++'s headers (templates the door uses, such as
# std::array and std::atomic, and the C++ forms of the C headers) first, then the
# compiler's own, then musl's, then the kernel's and libinih's, each from a folder that
# holds nothing else. libstdc++-on-musl.h fills the few gaps between libstdc++'s glibc
# configuration and musl. The program is a static PIE, so its addresses still move from
# run to run.

set(PLINTHAR_MUSL AUTO CACHE STRING "Link the door statically against musl: AUTO, ON or OFF")
set_property(CACHE PLINTHAR_MUSL PROPERTY STRINGS AUTO ON OFF)

set(PLINTHAR_DOOR_ON_MUSL OFF)

function(plinthar_musl_unusable why)
    if(PLINTHAR_MUSL STREQUAL "ON")
        message(FATAL_ERROR "PLINTHAR_MUSL=ON: ${why}")
    endif()
    message(STATUS "The door links the system's C library: ${why}")
endfunction()

function(plinthar_find_musl)
    if(PLINTHAR_MUSL STREQUAL "OFF")
        message(STATUS "The door links the system's C library (PLINTHAR_MUSL=OFF)")
        return()
    endif()
    if(PLINTHAR_SANITIZE)
        plinthar_musl_unusable("the sanitizers need glibc")
        return()
    endif()
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        plinthar_musl_unusable("musl's build needs g++ (found ${CMAKE_CXX_COMPILER_ID})")
        return()
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE machine
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "-linux-gnu" "-linux-musl" musl_machine "${machine}")
    set(musl_lib /usr/lib/${musl_machine})
    set(musl_include /usr/include/${musl_machine})
    if(NOT EXISTS ${musl_lib}/libc.a OR NOT EXISTS ${musl_lib}/rcrt1.o
       OR NOT EXISTS ${musl_include}/stdio.h)
        plinthar_musl_unusable("musl is not installed (Debian: apt-get install musl-tools)")
        return()
    endif()
    if(NOT INIH_ARCHIVE)
        plinthar_musl_unusable("no static libinih (libinih.a) to link into it")
        return()
    endif()
    find_path(INIH_HEADER_DIR ini.h HINTS ${INIH_INCLUDE_DIRS} NO_CACHE)
    set(kernel_asm /usr/include/${machine}/asm)
    if(NOT INIH_HEADER_DIR OR NOT EXISTS /usr/include/linux/fs.h OR NOT EXISTS ${kernel_asm})
        plinthar_musl_unusable("no kernel headers (Debian: linux-libc-dev) or no ini.h")
        return()
    endif()

    # The kernel's headers and libinih's, linked into folders of their own: /usr/include
    # itself holds glibc's headers, which must not stand in for one that musl lacks.
    set(headers ${PROJECT_BINARY_DIR}/musl-headers)
    file(MAKE_DIRECTORY ${headers}/kernel ${headers}/inih)
    file(CREATE_LINK /usr/include/linux ${headers}/kernel/linux SYMBOLIC)
    file(CREATE_LINK /usr/include/asm-generic ${headers}/kernel/asm-generic SYMBOLIC)
    file(CREATE_LINK ${kernel_asm} ${headers}/kernel/asm SYMBOLIC)
    file(CREATE_LINK ${INIH_HEADER_DIR}/ini.h ${headers}/inih/ini.h SYMBOLIC)

    # libstdc++'s folders and the compiler's own, in the compiler's order.
    set(search)
    foreach(dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
        if(dir MATCHES "/c\\+\\+/" OR dir MATCHES "/lib/gcc/.*/include$")
            list(APPEND search "SHELL:-isystem ${dir}")
        endif()
    endforeach()
    # (SHELL: keeps each option with its folder: CMake merges repeated options otherwise.)
    set(PLINTHAR_MUSL_COMPILE_OPTIONS -nostdinc ${search} "SHELL:-isystem ${musl_include}"
        "SHELL:-idirafter ${headers}/kernel" "SHELL:-idirafter ${headers}/inih"
        "SHELL:-include ${PROJECT_SOURCE_DIR}/cmake/libstdc++-on-musl.h" -fPIE PARENT_SCOPE)

    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtbeginS.o
        OUTPUT_VARIABLE crtbegin OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtendS.o
        OUTPUT_VARIABLE crtend OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
        OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
    # No C library and no libstdc++ from the compiler's defaults: musl's start files and
    # libc.a, and libgcc for what the compiler itself may call.
    set(PLINTHAR_MUSL_LINK_OPTIONS -static-pie -nostdlib ${musl_lib}/rcrt1.o
        ${musl_lib}/crti.o ${crtbegin} PARENT_SCOPE)
    set(PLINTHAR_MUSL_LINK_LIBRARIES ${INIH_ARCHIVE} -Wl,--start-group ${musl_lib}/libc.a
        ${libgcc} -Wl,--end-group ${crtend} ${musl_lib}/crtn.o PARENT_SCOPE)
    set(PLINTHAR_DOOR_ON_MUSL ON PARENT_SCOPE)
    message(STATUS "The door links musl statically (${musl_lib})")
endfunction()

plinthar_find_musl()
