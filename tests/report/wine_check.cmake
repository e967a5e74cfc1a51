# The Windows program under wine and the native program write the same report of the same session
# with stable tags: byte for byte, once the module's file name is set aside.
#
#   cmake -DHOST=conduvia-host -DMODULE=conduvia.so -DWINDOWS_DIR=build/windows -DOUT_DIR=folder
#         -DWINE_PREFIX=prefix -P wine_check.cmake
#
# Each program runs in its module's folder with the bare file name. Without a Windows build it
# prints "wine report test skipped: …", unless the environment's CONDUVIA_REQUIRE_DLL is 1.
cmake_minimum_required(VERSION 3.25)

foreach(required HOST MODULE WINDOWS_DIR OUT_DIR)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "wine_check.cmake needs -D${required}=...")
    endif()
endforeach()

set(windows_host ${WINDOWS_DIR}/conduvia-host.exe)
find_program(wine NAMES wine)
if(NOT EXISTS ${windows_host} OR NOT EXISTS ${WINDOWS_DIR}/conduvia.dll OR NOT wine)
    set(missing "no ${windows_host} and conduvia.dll beside it, or no wine")
    if("$ENV{CONDUVIA_REQUIRE_DLL}" STREQUAL "1")
        message(FATAL_ERROR "${missing}")
    endif()
    message("wine report test skipped: ${missing} (build the windows preset)")
    return()
endif()
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=;winedbg.exe=d")
# The prefix the build names wins over the environment's.
if(WINE_PREFIX)
    set(ENV{WINEPREFIX} ${WINE_PREFIX})
endif()

get_filename_component(native_dir ${MODULE} DIRECTORY)
get_filename_component(native_module ${MODULE} NAME)
set(native_report ${OUT_DIR}/session-report-native.html)
set(windows_report ${OUT_DIR}/session-report-windows.html)
file(REMOVE ${native_report} ${windows_report})

execute_process(COMMAND ${HOST} run ${native_module} --stable --report ${native_report}
    WORKING_DIRECTORY ${native_dir} OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "conduvia-host run ${native_module} --report: exit ${status}\n${errors}")
endif()
# wine takes the report's path as a Unix one, through its Z: drive.
execute_process(COMMAND ${wine} ./conduvia-host.exe run conduvia.dll --stable --report ${windows_report}
    WORKING_DIRECTORY ${WINDOWS_DIR} OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "wine conduvia-host.exe run conduvia.dll --report: exit ${status}\n${errors}")
endif()

file(READ ${native_report} native)
file(READ ${windows_report} windows)
string(REPLACE "conduvia.dll" "${native_module}" windows "${windows}")
if(NOT native STREQUAL windows)
    file(WRITE ${native_report}.compared "${native}")
    file(WRITE ${windows_report}.compared "${windows}")
    execute_process(COMMAND diff -u ${native_report}.compared ${windows_report}.compared OUTPUT_VARIABLE difference)
    string(SUBSTRING "${difference}" 0 3000 difference)
    message(FATAL_ERROR "the reports differ beyond the module's name:\n${difference}")
endif()
string(LENGTH "${native}" size)
message("the native and the Windows program wrote the same report (${size} bytes)")
