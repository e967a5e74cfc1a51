# The environment of a test program under wine: a quiet, headless prefix that never offers to
# download add-ons, and no automatic debugger, which would catch a crash and end the program with
# status 0, so that a crashing test would pass. (The escaped semicolon separates override groups.)
set(CONDUVIA_WINE_ENVIRONMENT "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=\\;winedbg.exe=d")

# conduvia_add_kit_test(target): makes a plug-in's test program a ctest entry that runs against the
# module file. The program links Conduvia::kit; the module (Conduvia::module) is copied beside it,
# where the kit looks for it. Built for Windows the program is linked statically, so that under
# wine (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR) it needs nothing but conduvia.dll beside it.
# A project whose top level never enables testing stops at configure: ctest would find no test
# there and still end with status 0.
function(conduvia_add_kit_test target)
    if(NOT TARGET Conduvia::kit)
        message(FATAL_ERROR "conduvia_add_kit_test(${target}): no Conduvia::kit in this build${CONDUVIA_KIT_MISSING_REASON}")
    endif()
    get_property(checked GLOBAL PROPERTY CONDUVIA_TESTING_CHECKED)
    if(NOT checked)
        set_property(GLOBAL PROPERTY CONDUVIA_TESTING_CHECKED ${target})
        cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _conduvia_require_testing)
    endif()
    target_link_libraries(${target} PRIVATE Conduvia::kit)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Conduvia::module> $<TARGET_FILE_DIR:${target}>
        VERBATIM)
    add_test(NAME ${target} COMMAND ${target})
    if(WIN32)
        target_link_options(${target} PRIVATE -static)
        set_tests_properties(${target} PROPERTIES ENVIRONMENT "${CONDUVIA_WINE_ENVIRONMENT}")
    endif()
endfunction()

# Runs at the end of the top-level CMakeLists.txt (for the first kit test, whose name the global
# property keeps: a deferred call's arguments are read there), where enable_testing() (include(CTest) calls it)
# has defined CMAKE_TESTING_ENABLED. BUILD_TESTING switched off is the project's own choice.
function(_conduvia_require_testing)
    get_property(target GLOBAL PROPERTY CONDUVIA_TESTING_CHECKED)
    if(NOT CMAKE_TESTING_ENABLED AND NOT (DEFINED BUILD_TESTING AND NOT BUILD_TESTING))
        message(FATAL_ERROR "conduvia_add_kit_test(${target}): this project never enables testing, so ctest would "
            "find no test: call enable_testing() (or include(CTest)) in its top-level CMakeLists.txt")
    endif()
endfunction()

# conduvia_add_replay_test(name recording): makes a recording (conduvia-recorder's file) a ctest
# entry that conduvia-host plays against the module: it passes when the module gives the recorded
# answers and observer calls, and names the first step where it does not. Built for Windows it
# runs under wine. Needs Conduvia::conduvia-host: the package's, or in a subproject build the
# program built there, which the entry then makes part of the default build.
function(conduvia_add_replay_test name recording)
    if(NOT TARGET Conduvia::conduvia-host)
        message(STATUS "conduvia_add_replay_test(${name}): no Conduvia::conduvia-host here, no replay entry")
        return()
    endif()
    get_target_property(built Conduvia::conduvia-host ALIASED_TARGET)
    if(built)
        add_custom_target(${name}_conduvia_host ALL)
        add_dependencies(${name}_conduvia_host ${built})
    endif()
    add_test(NAME ${name} COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:Conduvia::conduvia-host> run --stable
        --script ${recording} $<TARGET_FILE:Conduvia::module>)
    if(WIN32)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${CONDUVIA_WINE_ENVIRONMENT}")
    endif()
endfunction()
