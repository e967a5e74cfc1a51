# The environment of a test program under wine: a quiet, headless prefix that never offers to
# download add-ons, and no automatic debugger, which would catch a crash and end the program with
# status 0, so that a crashing test would pass. (The escaped semicolon separates override groups.)
set(CONDUVIA_WINE_ENVIRONMENT "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=\\;winedbg.exe=d")

# conduvia_add_kit_test(target): makes a plug-in's test program a ctest entry that runs against the
# module file. The program links Conduvia::kit; the module (Conduvia::module) is copied beside it,
# where the kit looks for it. Built for Windows the program is linked statically, so that under
# wine (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR) it needs nothing but conduvia.dll beside it.
function(conduvia_add_kit_test target)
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

# conduvia_add_replay_test(name recording): makes a recording (conduvia-recorder's file) a ctest
# entry that conduvia-host plays against the module: it passes when the module gives the recorded
# answers and observer calls, and names the first step where it does not. Built for Windows it
# runs under wine. Needs Conduvia::conduvia-host, which the package has (a subproject build does
# not build the program: there the entry is not made, and a status line says so).
function(conduvia_add_replay_test name recording)
    if(NOT TARGET Conduvia::conduvia-host)
        message(STATUS "conduvia_add_replay_test(${name}): no Conduvia::conduvia-host here, no replay entry")
        return()
    endif()
    add_test(NAME ${name} COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:Conduvia::conduvia-host> run --stable
        --script ${recording} $<TARGET_FILE:Conduvia::module>)
    if(WIN32)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${CONDUVIA_WINE_ENVIRONMENT}")
    endif()
endfunction()
