# What `cmake --install` puts in place, in these components:
#   runtime      the module file and conduvia-host (bin/, or lib/ for conduvia.so), stripped
#   symbols      their debug information, <file>.debug beside each
#   notices      LICENSE.txt, THIRD-PARTY-NOTICES.txt, CHANGELOG.md (and the package README)
#   docs         the plug-in developer's guide and the parameter reference (docs/), and the
#                example plug-ins (examples/) that the guide links to
#   headers      the public interfaces (include/conduvia)
#   development  the hostsim library and headers and the package configuration, so that a
#                plug-in project says find_package(Conduvia) and links Conduvia::interfaces
#                and, for its own tests, Conduvia::hostsim and Conduvia::kit (the module loader
#                and the session fixture); the package also names the module file
#                (Conduvia::module, CONDUVIA_MODULE_FILE) and conduvia-host (Conduvia::conduvia-host)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CONDUVIA_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Conduvia)
# A project that adds Conduvia as its subproject (add_subdirectory, FetchContent) installs none
# of Conduvia's files unless it asks for them.
option(CONDUVIA_INSTALL "Install Conduvia's files with this project's (default: only when Conduvia is the top-level project)"
    ${PROJECT_IS_TOP_LEVEL})

# The targets a plug-in project links, the same whether Conduvia is installed or its subproject.
set_target_properties(conduvia_interfaces PROPERTIES EXPORT_NAME interfaces)
add_library(Conduvia::interfaces ALIAS conduvia_interfaces)
set(CONDUVIA_EXPORTED conduvia_interfaces)
set(CONDUVIA_KIT_EXPORTED "")
if(TARGET hostsim)
    set_target_properties(hostsim PROPERTIES EXPORT_NAME hostsim)
    add_library(Conduvia::hostsim ALIAS hostsim)
    list(APPEND CONDUVIA_KIT_EXPORTED hostsim)
endif()
if(TARGET conduvia_kit)
    list(APPEND CONDUVIA_KIT_EXPORTED conduvia_kit)
endif()
if(TARGET conduvia-host)
    add_executable(Conduvia::conduvia-host ALIAS conduvia-host)
endif()
if(WIN32)
    # Their code checks stack canaries (cmake/release.cmake): a program that links them links
    # the check's runtime too.
    foreach(target IN LISTS CONDUVIA_KIT_EXPORTED)
        target_link_options(${target} INTERFACE -fstack-protector-strong)
    endforeach()
endif()

# Stripped, with their debug information in component "symbols" (cmake/release.cmake); their
# build settings hold without the install too.
if(WIN32)
    conduvia_install_stripped(conduvia ${CMAKE_INSTALL_BINDIR})
else()
    conduvia_install_stripped(conduvia ${CMAKE_INSTALL_LIBDIR})
endif()
# The recording module ships beside the module: a user puts it in the module's place.
if(TARGET conduvia_recorder)
    if(WIN32)
        conduvia_install_stripped(conduvia_recorder ${CMAKE_INSTALL_BINDIR})
    else()
        conduvia_install_stripped(conduvia_recorder ${CMAKE_INSTALL_LIBDIR})
    endif()
endif()
if(TARGET conduvia-host)
    conduvia_install_stripped(conduvia-host ${CMAKE_INSTALL_BINDIR})
endif()
if(NOT CONDUVIA_INSTALL)
    return()
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/interfaces/conduvia DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT headers)

if(TARGET hostsim)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/hostsim/include/hostsim DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
    # Its sources, for a consumer whose compiler the prebuilt library does not serve
    # (ConduviaKitSources.cmake).
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/hostsim/src/ DESTINATION src/hostsim COMPONENT development
        FILES_MATCHING PATTERN "*.cpp" PATTERN "*.h")
endif()
if(TARGET conduvia_kit)
    install(FILES ${PROJECT_SOURCE_DIR}/kit/module_loader.h ${PROJECT_SOURCE_DIR}/kit/startup.h
        ${PROJECT_SOURCE_DIR}/kit/session_fixture.h ${PROJECT_SOURCE_DIR}/kit/utf8_path.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/conduvia_kit COMPONENT development)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/ConduviaKit.cmake ${PROJECT_SOURCE_DIR}/cmake/ConduviaKitSources.cmake
        ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake DESTINATION ${CONDUVIA_CONFIG_DIR} COMPONENT development)
    # The kit's sources as its library is built from them, headers beside them.
    get_target_property(kit_target_sources conduvia_kit SOURCES)
    set(kit_sources "")
    foreach(file IN LISTS kit_target_sources)
        if(NOT IS_ABSOLUTE ${file})
            set(file ${PROJECT_SOURCE_DIR}/kit/${file})
        endif()
        list(APPEND kit_sources ${file})
    endforeach()
    file(GLOB kit_headers ${PROJECT_SOURCE_DIR}/kit/*.h)
    install(FILES ${kit_sources} ${kit_headers} DESTINATION src/kit COMPONENT development)
endif()
# The public interfaces in one export set; the prebuilt hostsim and kit in another, which the
# package configuration leaves out when they are built from the shipped sources.
install(TARGETS ${CONDUVIA_EXPORTED} EXPORT ConduviaTargets
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ConduviaTargets NAMESPACE Conduvia:: DESTINATION ${CONDUVIA_CONFIG_DIR} COMPONENT development)
if(CONDUVIA_KIT_EXPORTED)
    install(TARGETS ${CONDUVIA_KIT_EXPORTED} EXPORT ConduviaKitTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(EXPORT ConduviaKitTargets NAMESPACE Conduvia:: DESTINATION ${CONDUVIA_CONFIG_DIR} COMPONENT development)
endif()

# Where the runtime component puts the module file and conduvia-host, for the package's imported targets.
if(WIN32)
    set(CONDUVIA_MODULE_INSTALL_PATH ${CMAKE_INSTALL_BINDIR}/conduvia${CMAKE_SHARED_LIBRARY_SUFFIX})
else()
    set(CONDUVIA_MODULE_INSTALL_PATH ${CMAKE_INSTALL_LIBDIR}/conduvia${CMAKE_SHARED_LIBRARY_SUFFIX})
endif()
set(CONDUVIA_HOST_INSTALL_PATH ${CMAKE_INSTALL_BINDIR}/conduvia-host${CMAKE_EXECUTABLE_SUFFIX})
# A Windows package's configuration refuses a build for another system.
set(CONDUVIA_CONFIG_FOR_WINDOWS FALSE)
if(WIN32)
    set(CONDUVIA_CONFIG_FOR_WINDOWS TRUE)
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ConduviaConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ConduviaConfig.cmake INSTALL_DESTINATION ${CONDUVIA_CONFIG_DIR})
# The interfaces change only with the first number of the version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ConduviaConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ConduviaConfig.cmake ${PROJECT_BINARY_DIR}/ConduviaConfigVersion.cmake
    DESTINATION ${CONDUVIA_CONFIG_DIR} COMPONENT development)

# The Windows package keeps these at its top level; a native install in share/doc/conduvia.
if(WIN32)
    set(CONDUVIA_INSTALL_NOTICEDIR .)
else()
    set(CONDUVIA_INSTALL_NOTICEDIR ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CONDUVIA_INSTALL_NOTICEDIR} RENAME LICENSE.txt
    COMPONENT notices)
install(FILES ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION ${CONDUVIA_INSTALL_NOTICEDIR} COMPONENT notices)
if(WIN32 AND EXISTS ${PROJECT_SOURCE_DIR}/tools/package/README.txt)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/package/README.txt DESTINATION . COMPONENT notices)
endif()
# Side by side as in the repository, so that the guide's links to the examples hold.
foreach(folder docs examples)
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
        install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/ DESTINATION ${CONDUVIA_INSTALL_NOTICEDIR}/${folder}
            COMPONENT docs)
    endif()
endforeach()
# The stand-in host program's README and its default mixer and script, as files to edit.
if(TARGET conduvia-host)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/README.md ${PROJECT_SOURCE_DIR}/tools/defaults/mixer.json
        ${PROJECT_SOURCE_DIR}/tools/defaults/script.json DESTINATION ${CONDUVIA_INSTALL_NOTICEDIR}/tools
        COMPONENT runtime)
    # Beside tools/, so that the files' "$schema" (../schemas/…) finds them as in the repository;
    # with them the schemas of the --json event lines and of inspect --json: every one there is.
    file(GLOB CONDUVIA_SHIPPED_SCHEMAS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/schemas/*.schema.json)
    install(FILES ${CONDUVIA_SHIPPED_SCHEMAS} DESTINATION ${CONDUVIA_INSTALL_NOTICEDIR}/schemas COMPONENT runtime)
endif()
