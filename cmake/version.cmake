# The version is written once, in project() of the top-level CMakeLists: major.minor.patch and the
# build number as its fourth part. The class description, the version block of conduvia.dll and
# the package name are made from it here.
if(NOT PROJECT_VERSION_TWEAK MATCHES "^[0-9]+$")
    message(FATAL_ERROR "project(VERSION) needs four parts, the last the build number: '${PROJECT_VERSION}'")
endif()

set(CONDUVIA_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CONDUVIA_GENERATED_DIR}/conduvia_version.h @ONLY)

if(WIN32)
    set(CONDUVIA_PACKAGE_SYSTEM windows-x64)
else()
    string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CONDUVIA_PACKAGE_SYSTEM)
endif()
# The package archive's name without its extension; the symbols archive adds "-symbols".
set(CONDUVIA_PACKAGE_NAME conduvia-${PROJECT_VERSION}-${CONDUVIA_PACKAGE_SYSTEM})
