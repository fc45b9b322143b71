# plinthar_require_listed(FOLDERS dir... LISTED file...): every C++ source below the folders
# (relative to the project's top) is one of the files listed, or the configure fails with a
# line naming each one left out. The look is made again at each build (CONFIGURE_DEPENDS),
# so a file added later fails the next build the same way instead of being built into no
# part, or into one silently.
function(plinthar_require_listed)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "FOLDERS;LISTED")
    set(listed)
    foreach(file ${arg_LISTED})
        get_filename_component(file ${file} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
        list(APPEND listed ${file})
    endforeach()
    set(unlisted)
    set(again CONFIGURE_DEPENDS)
    if(CMAKE_SCRIPT_MODE_FILE) # the test of this check, which has no build to look again
        set(again)
    endif()
    foreach(folder ${arg_FOLDERS})
        file(GLOB_RECURSE found LIST_DIRECTORIES false ${again}
            ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.cc
            ${PROJECT_SOURCE_DIR}/${folder}/*.c)
        foreach(file ${found})
            if(NOT file IN_LIST listed)
                file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${file})
                list(APPEND unlisted ${name})
            endif()
        endforeach()
    endforeach()
    if(unlisted)
        list(JOIN unlisted "\n  " names)
        message(FATAL_ERROR "source files that no list in CMakeLists.txt names (add each to "
            "the list of its part, or remove it):\n  ${names}")
    endif()
endfunction()
