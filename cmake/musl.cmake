# The door as one static program on musl, the small C library (Debian: musl-tools).
#
# Linked against the system's shared glibc, the door starts with the loader, maps the whole
# C library, and the kernel brings in its cached pages around every page the door touches:
# a visit peaks near 1.7 MB resident, most of it the C library and the loader. On musl,
# linked statically, only the few dozen routines the door calls are in the program, one
# file that the nodes of a board share: a visit peaks near 0.35 MB and a node costs less
# than half of what it did.
#
# PLINTHAR_MUSL: AUTO (musl when it is installed and a probe built as the door is builds and
# runs), ON (musl or stop), OFF (the system's C library). The sanitizers need glibc, so they
# turn it off. AUTO never fails a configure: each reason to keep glibc is one line that says
# it. The tests' own programs use the same sources compiled for glibc; the end-to-end tests
# run this program.
#
# The g++ on Debian has no musl target of its own, so the door is compiled with the same
# compiler against musl's headers, and against no header made for another C library: the
# door's sources include C headers alone (no C++ library header, so none of libstdc++'s,
# which Debian configured for glibc), found in the compiler's own folder (stddef.h,
# stdarg.h), then musl's, then the kernel's and libinih's, each from a folder that holds
# nothing else. Nothing of the C++ runtime is linked: no exceptions, no RTTI, no operator
# new, only libgcc for what the compiler itself may call. The program is a static PIE, so
# its addresses still move from run to run.
#
# PLINTHAR_MUSL_INCLUDE and PLINTHAR_MUSL_LIB name musl's folders where they are not
# Debian's (empty: /usr/include/<machine>-linux-musl and /usr/lib/<machine>-linux-musl).

set(PLINTHAR_MUSL AUTO CACHE STRING "Link the door statically against musl: AUTO, ON or OFF")
set_property(CACHE PLINTHAR_MUSL PROPERTY STRINGS AUTO ON OFF)
set(PLINTHAR_MUSL_INCLUDE "" CACHE PATH "musl's headers (empty: Debian's musl-tools folder)")
set(PLINTHAR_MUSL_LIB "" CACHE PATH "musl's libc.a and start files (empty: Debian's folder)")

set(PLINTHAR_DOOR_ON_MUSL OFF)

function(plinthar_musl_unusable why)
    if(PLINTHAR_MUSL STREQUAL "ON")
        message(FATAL_ERROR "PLINTHAR_MUSL=ON: ${why}")
    endif()
    message(STATUS "The door links the system's C library: ${why}")
endfunction()

# Compiles and links cmake/musl_probe.cpp with exactly the door's flags and runs it; sets
# `result` to "" when it printed what it should, else to the first lines of what went wrong.
function(plinthar_musl_probe compile_options link_options link_libraries result)
    set(dir ${PROJECT_BINARY_DIR}/musl-probe)
    file(REMOVE_RECURSE ${dir})
    file(MAKE_DIRECTORY ${dir})
    # The door's own options: the warnings, the standard, the build type's optimisation.
    string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
    separate_arguments(type_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}}")
    get_directory_property(warnings COMPILE_OPTIONS)
    list(TRANSFORM compile_options REPLACE "^SHELL:" "")
    set(command ${CMAKE_CXX_COMPILER} ${type_flags} ${warnings} -std=c++20
        -fno-threadsafe-statics -fdata-sections -ffunction-sections)
    foreach(option ${compile_options})
        separate_arguments(words UNIX_COMMAND "${option}")
        list(APPEND command ${words})
    endforeach()
    execute_process(COMMAND ${command} -I${PROJECT_SOURCE_DIR}
        ${PROJECT_SOURCE_DIR}/cmake/musl_probe.cpp ${link_options} ${link_libraries}
        -o ${dir}/probe
        RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT built EQUAL 0)
        string(REGEX MATCH "[^\n]*(error|undefined)[^\n]*" first "${out}")
        set(${result} "a probe built with the door's flags does not build: ${first}" PARENT_SCOPE)
        return()
    endif()
    execute_process(COMMAND ${dir}/probe probe RESULT_VARIABLE ran OUTPUT_VARIABLE said
        ERROR_VARIABLE said TIMEOUT 20)
    if(NOT ran EQUAL 0 OR NOT said STREQUAL "musl probe: 5 bytes\n")
        string(STRIP "${said}" said)
        set(${result} "a probe built with the door's flags does not run (${ran}: ${said})"
            PARENT_SCOPE)
        return()
    endif()
    set(${result} "" PARENT_SCOPE)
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
    set(musl_lib ${PLINTHAR_MUSL_LIB})
    set(musl_include ${PLINTHAR_MUSL_INCLUDE})
    if(NOT musl_lib)
        set(musl_lib /usr/lib/${musl_machine})
    endif()
    if(NOT musl_include)
        set(musl_include /usr/include/${musl_machine})
    endif()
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
    # The compiler's own headers (stddef.h, stdarg.h), not its include-fixed, which holds
    # glibc's limits.h made over.
    set(compiler_include)
    foreach(dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
        if(dir MATCHES "/lib/gcc/.*/include$")
            set(compiler_include ${dir})
        endif()
    endforeach()
    if(NOT compiler_include)
        plinthar_musl_unusable("g++ names no folder of its own headers")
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

    # No default folder at all (-nostdinc, and -nostdinc++ for the C++ library's in
    # particular), then the four above in that order. No exceptions and no RTTI: the door
    # throws nothing and asks no type its name, so nothing calls into a C++ runtime.
    # (SHELL: keeps each option with its folder: CMake merges repeated options otherwise.)
    set(compile_options -nostdinc -nostdinc++ "SHELL:-isystem ${compiler_include}"
        "SHELL:-isystem ${musl_include}" "SHELL:-idirafter ${headers}/kernel"
        "SHELL:-idirafter ${headers}/inih" -fPIE -fno-exceptions -fno-rtti)

    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtbeginS.o
        OUTPUT_VARIABLE crtbegin OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtendS.o
        OUTPUT_VARIABLE crtend OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
        OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
    # No C library and no libstdc++ from the compiler's defaults: musl's start files and
    # libc.a, and libgcc for what the compiler itself may call.
    set(link_options -static-pie -nostdlib ${musl_lib}/rcrt1.o ${musl_lib}/crti.o ${crtbegin})
    set(link_libraries ${INIH_ARCHIVE} -Wl,--start-group ${musl_lib}/libc.a ${libgcc}
        -Wl,--end-group ${crtend} ${musl_lib}/crtn.o)

    # Whatever the folders hold, the door is built this way only where a program built
    # exactly so builds, links and runs here.
    plinthar_musl_probe("${compile_options}" "${link_options}" "${link_libraries}" failed)
    if(failed)
        plinthar_musl_unusable("${failed}")
        return()
    endif()

    set(PLINTHAR_MUSL_COMPILE_OPTIONS ${compile_options} PARENT_SCOPE)
    set(PLINTHAR_MUSL_LINK_OPTIONS ${link_options} PARENT_SCOPE)
    set(PLINTHAR_MUSL_LINK_LIBRARIES ${link_libraries} PARENT_SCOPE)
    set(PLINTHAR_DOOR_ON_MUSL ON PARENT_SCOPE)
    message(STATUS "The door links musl statically (${musl_lib}): a probe built with its "
        "flags, C headers alone, builds and runs")
endfunction()

plinthar_find_musl()
