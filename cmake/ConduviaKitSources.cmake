# Conduvia::hostsim and Conduvia::kit built from the sources the package ships (src/), with the
# consumer's own compiler: the prebuilt libraries in lib/ serve only the toolchain they were built
# with. ConduviaConfig.cmake includes this for find_package(Conduvia COMPONENTS kit-sources) or
# with CONDUVIA_KIT_FROM_SOURCE on, in place of the prebuilt targets. The targets are the same.
get_filename_component(_conduvia_root "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(_conduvia_src "${_conduvia_root}/src")
if(NOT EXISTS "${_conduvia_src}/kit" OR NOT EXISTS "${_conduvia_src}/hostsim")
    message(FATAL_ERROR "Conduvia: no kit sources in ${_conduvia_src}; this package has the prebuilt kit only")
endif()

if(NOT TARGET Conduvia::hostsim)
    file(GLOB _conduvia_hostsim_sources "${_conduvia_src}/hostsim/*.cpp")
    add_library(conduvia_hostsim_from_source STATIC ${_conduvia_hostsim_sources})
    target_include_directories(conduvia_hostsim_from_source PRIVATE "${_conduvia_src}/hostsim")
    target_link_libraries(conduvia_hostsim_from_source PUBLIC Conduvia::interfaces)
    target_include_directories(conduvia_hostsim_from_source PUBLIC "${_conduvia_root}/include")
    target_compile_features(conduvia_hostsim_from_source PUBLIC cxx_std_20)
    add_library(Conduvia::hostsim ALIAS conduvia_hostsim_from_source)
endif()

if(NOT TARGET Conduvia::kit)
    file(GLOB _conduvia_kit_sources "${_conduvia_src}/kit/*.cpp")
    add_library(conduvia_kit_from_source STATIC ${_conduvia_kit_sources})
    target_include_directories(conduvia_kit_from_source PRIVATE "${_conduvia_src}/kit")
    target_link_libraries(conduvia_kit_from_source PUBLIC Conduvia::interfaces Conduvia::hostsim ${CMAKE_DL_LIBS})
    # The kit finds the module beside the test program, by the file name the package ships.
    get_filename_component(_conduvia_module_name "${CONDUVIA_MODULE_FILE}" NAME)
    target_compile_definitions(conduvia_kit_from_source PRIVATE CONDUVIA_MODULE_PATH="${_conduvia_module_name}")
    target_compile_features(conduvia_kit_from_source PUBLIC cxx_std_20)
    add_library(Conduvia::kit ALIAS conduvia_kit_from_source)
endif()
