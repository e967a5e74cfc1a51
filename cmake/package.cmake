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
set(CPACK_CONDUVIA_CRLF ${WIN32})
set(CPACK_CONDUVIA_SIGN_DESCRIPTION "Conduvia ${PROJECT_VERSION}")
set(CPACK_CONDUVIA_SIGN_URL "${CONDUVIA_VENDOR_URL}")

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
