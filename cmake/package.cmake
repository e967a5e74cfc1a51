# The package, made by CPack (cpack --preset windows, which ./build.sh package runs): one archive
# of every install component but "symbols", one of "symbols", each with a SHA-256 file. Included
# last, so that it sees the components that every part of the project declared.
set(CPACK_PACKAGE_NAME conduvia)
set(CPACK_PACKAGE_VENDOR "${CONDUVIA_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${CONDUVIA_PACKAGE_NAME})
set(CPACK_GENERATOR ZIP)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
# Each archive unpacks into one folder of the package's name; the symbols land beside the binaries.
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_ARCHIVE_PACKAGE_FILE_NAME ${CONDUVIA_PACKAGE_NAME})
set(CPACK_ARCHIVE_SYMBOLS_FILE_NAME ${CONDUVIA_PACKAGE_NAME}-symbols)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_VERBATIM_VARIABLES ON)

# Run on the staged files before they are packed: signing, line ends.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package/prepare.cmake)
# Run on the packed archives before their checksums are written: the same bytes from the same commit.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package/finish.cmake)
set(CPACK_CONDUVIA_SOURCE_DATE_EPOCH ${CONDUVIA_SOURCE_DATE_EPOCH})

# BUILDINFO.txt: the commit and the tools the binaries were made with (prepare.cmake writes it).
find_package(Git QUIET)
set(CPACK_CONDUVIA_COMMIT "unknown (no git history)")
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND commit)
        set(CPACK_CONDUVIA_COMMIT ${commit})
    endif()
endif()
set(CPACK_CONDUVIA_TOOLCHAIN "compiler: ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} for ${CMAKE_CXX_COMPILER_TARGET}")
foreach(tool "linker;ld.lld;--version" "C++ library and runtime;${CONDUVIA_MINGW_GCC};--version"
        "mingw-w64 headers and CRT;dpkg-query;-W;-f=mingw-w64-x86-64-dev \${Version}\n;mingw-w64-x86-64-dev"
        "resource compiler;${CMAKE_RC_COMPILER};--version")
    list(POP_FRONT tool what)
    execute_process(COMMAND ${tool} OUTPUT_VARIABLE text ERROR_QUIET RESULT_VARIABLE failed)
    string(REGEX REPLACE "\n.*" "" text "${text}")
    if(failed OR NOT text)
        set(text "unknown")
    endif()
    string(APPEND CPACK_CONDUVIA_TOOLCHAIN "\n${what}: ${text}")
endforeach()
set(CPACK_CONDUVIA_CRLF ${WIN32})
set(CPACK_CONDUVIA_SIGN_DESCRIPTION "Conduvia ${PROJECT_VERSION}")
set(CPACK_CONDUVIA_SIGN_URL "${CONDUVIA_VENDOR_URL}")

# Placeholders that CPack packs and prepare.cmake fills once every other file is final (CPack
# packs only what the install put in place): the build identity, the SBOM, the checksums. Only
# CPack's install writes them: a plain `cmake --install` has no package to describe.
if(WIN32)
    foreach(entry "notices;BUILDINFO.txt" "notices;conduvia.spdx.json" "notices;SHA256SUMS" "symbols;SHA256SUMS-symbols")
        list(GET entry 0 component)
        list(GET entry 1 file)
        install(CODE "get_property(role GLOBAL PROPERTY CMAKE_ROLE)
            if(role STREQUAL \"CPACK\")
                file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\" \"\")
                list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/${file}\")
            endif()" COMPONENT ${component})
    endforeach()
endif()

include(CPack)

get_cmake_property(conduvia_components COMPONENTS)
cpack_add_component_group(package)
cpack_add_component_group(symbols)
foreach(component IN LISTS conduvia_components)
    if(component STREQUAL "symbols")
        cpack_add_component(${component} GROUP symbols)
    else()
        cpack_add_component(${component} GROUP package)
    endif()
endforeach()
