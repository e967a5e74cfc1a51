# What `cmake --install` puts in place, in three components:
#   runtime      the module file and conduvia-host (bin/, or lib/ for conduvia.so)
#   headers      the public interfaces (include/conduvia)
#   development  the hostsim library and headers and the package configuration, so that a
#                plug-in project says find_package(Conduvia) and links Conduvia::interfaces
#                and, for its own tests, Conduvia::hostsim and Conduvia::kit (the module loader
#                and the session fixture); the package also names the module file
#                (Conduvia::module, CONDUVIA_MODULE_FILE) and conduvia-host (Conduvia::conduvia-host)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CONDUVIA_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Conduvia)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/interfaces/conduvia DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT headers)

install(TARGETS conduvia
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
if(TARGET conduvia-host)
    install(TARGETS conduvia-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()

set_target_properties(conduvia_interfaces PROPERTIES EXPORT_NAME interfaces)
add_library(Conduvia::interfaces ALIAS conduvia_interfaces)
set(CONDUVIA_EXPORTED conduvia_interfaces)
if(TARGET hostsim)
    set_target_properties(hostsim PROPERTIES EXPORT_NAME hostsim)
    add_library(Conduvia::hostsim ALIAS hostsim)
    list(APPEND CONDUVIA_EXPORTED hostsim)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/hostsim/include/hostsim DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
endif()
if(TARGET conduvia_kit)
    list(APPEND CONDUVIA_EXPORTED conduvia_kit)
    install(FILES ${PROJECT_SOURCE_DIR}/kit/module_loader.h ${PROJECT_SOURCE_DIR}/kit/session_fixture.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/conduvia_kit COMPONENT development)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/ConduviaKit.cmake ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
        DESTINATION ${CONDUVIA_CONFIG_DIR} COMPONENT development)
endif()
install(TARGETS ${CONDUVIA_EXPORTED} EXPORT ConduviaTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ConduviaTargets NAMESPACE Conduvia:: DESTINATION ${CONDUVIA_CONFIG_DIR} COMPONENT development)

# Where the runtime component puts the module file and conduvia-host, for the package's imported targets.
if(WIN32)
    set(CONDUVIA_MODULE_INSTALL_PATH ${CMAKE_INSTALL_BINDIR}/conduvia${CMAKE_SHARED_LIBRARY_SUFFIX})
else()
    set(CONDUVIA_MODULE_INSTALL_PATH ${CMAKE_INSTALL_LIBDIR}/conduvia${CMAKE_SHARED_LIBRARY_SUFFIX})
endif()
set(CONDUVIA_HOST_INSTALL_PATH ${CMAKE_INSTALL_BINDIR}/conduvia-host${CMAKE_EXECUTABLE_SUFFIX})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ConduviaConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ConduviaConfig.cmake INSTALL_DESTINATION ${CONDUVIA_CONFIG_DIR})
# The interfaces change only with the first number of the version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ConduviaConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ConduviaConfig.cmake ${PROJECT_BINARY_DIR}/ConduviaConfigVersion.cmake
    DESTINATION ${CONDUVIA_CONFIG_DIR} COMPONENT development)
