# Cross-compiles for 64-bit Windows: clang and lld for the mingw-w64 target, over the libstdc++,
# libgcc and winpthreads of Debian's posix-threads mingw-w64 (g++-mingw-w64-x86-64-posix). lld
# writes a PDB beside each linked binary, which is what a Windows debugger reads; the binaries
# also keep DWARF for gdb (cmake/release.cmake). Or the mingw-w64 g++ itself (see below).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CONDUVIA_MINGW_PREFIX x86_64-w64-mingw32)
# A plug-in project that builds with the mingw-w64 g++ instead gives -DCONDUVIA_MINGW_COMPILER=gcc
# (with CONDUVIA_KIT_FROM_SOURCE=ON for the kit, whose prebuilt library clang built).
set(CONDUVIA_MINGW_COMPILER clang CACHE STRING "The compiler for the mingw-w64 target: clang (as Conduvia's binaries) or gcc")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CONDUVIA_MINGW_COMPILER)
set(CMAKE_RC_COMPILER ${CONDUVIA_MINGW_PREFIX}-windres)
set(CMAKE_SYSROOT /usr/${CONDUVIA_MINGW_PREFIX})

find_program(CONDUVIA_MINGW_GCC ${CONDUVIA_MINGW_PREFIX}-gcc-posix)
if(NOT CONDUVIA_MINGW_GCC)
    message(FATAL_ERROR "${CONDUVIA_MINGW_PREFIX}-gcc-posix not found (Debian package g++-mingw-w64-x86-64-posix)")
endif()
if(CONDUVIA_MINGW_COMPILER STREQUAL "gcc")
    set(CMAKE_C_COMPILER ${CONDUVIA_MINGW_PREFIX}-gcc-posix)
    set(CMAKE_CXX_COMPILER ${CONDUVIA_MINGW_PREFIX}-g++-posix)
elseif(CONDUVIA_MINGW_COMPILER STREQUAL "clang")
    set(CMAKE_C_COMPILER clang)
    set(CMAKE_CXX_COMPILER clang++)
    set(CMAKE_C_COMPILER_TARGET ${CONDUVIA_MINGW_PREFIX})
    set(CMAKE_CXX_COMPILER_TARGET ${CONDUVIA_MINGW_PREFIX})
    # clang does not find the "12-posix" kind of GCC folder by itself: the C++ library's headers
    # and the runtime libraries come from the folder the mingw-w64 g++ uses; the rest from the
    # mingw-w64 folder (the sysroot), no header of the build machine's own.
    execute_process(COMMAND ${CONDUVIA_MINGW_GCC} -print-file-name=libstdc++.a
        OUTPUT_VARIABLE CONDUVIA_MINGW_GCC_LIB OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    get_filename_component(CONDUVIA_MINGW_GCC_DIR ${CONDUVIA_MINGW_GCC_LIB} DIRECTORY)
    set(CONDUVIA_MINGW_CXX_INCLUDE ${CONDUVIA_MINGW_GCC_DIR}/include/c++)
    if(NOT EXISTS ${CONDUVIA_MINGW_CXX_INCLUDE}/${CONDUVIA_MINGW_PREFIX})
        message(FATAL_ERROR "no libstdc++ headers in ${CONDUVIA_MINGW_CXX_INCLUDE}")
    endif()
    set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${CONDUVIA_MINGW_CXX_INCLUDE} -isystem ${CONDUVIA_MINGW_CXX_INCLUDE}/${CONDUVIA_MINGW_PREFIX} -isystem ${CONDUVIA_MINGW_CXX_INCLUDE}/backward")
    # The posix-threads libstdc++ needs winpthreads, which the mingw-w64 g++ adds on its own (lld
    # resolves archives in any order). Link lines repeat the compile flags: -nostdinc++ is unused
    # there.
    foreach(kind EXE SHARED MODULE)
        set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -L${CONDUVIA_MINGW_GCC_DIR} -lpthread -Wno-unused-command-line-argument")
    endforeach()
else()
    message(FATAL_ERROR "CONDUVIA_MINGW_COMPILER is clang or gcc, not '${CONDUVIA_MINGW_COMPILER}'")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${CONDUVIA_MINGW_PREFIX})
# Installed in a Windows package (lib/cmake/Conduvia), the package is a root too, so that
# -DCMAKE_PREFIX_PATH=<package> alone finds it.
get_filename_component(CONDUVIA_PACKAGE_ROOT ${CMAKE_CURRENT_LIST_DIR}/../../.. ABSOLUTE)
if(EXISTS ${CONDUVIA_PACKAGE_ROOT}/lib/cmake/Conduvia/ConduviaConfig.cmake)
    list(APPEND CMAKE_FIND_ROOT_PATH ${CONDUVIA_PACKAGE_ROOT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the Windows test programs through wine; WINEPREFIX comes from the environment.
find_program(CONDUVIA_WINE wine)
if(CONDUVIA_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CONDUVIA_WINE})
endif()
