# Compiler warnings for every target of this project, the module and its headers included.
# Directory-wide, so that a target added anywhere below the top-level CMakeLists gets them without
# naming them; third-party code built here (GoogleTest) is added with them switched off.
# CONDUVIA_WERROR turns every warning into an error: ./build.sh turns it on.
option(CONDUVIA_WERROR "Treat compiler warnings as errors" OFF)

set(CONDUVIA_WARNING_FLAGS)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set(CONDUVIA_WARNING_FLAGS -Wall -Wextra -Wpedantic)
    if(CONDUVIA_WERROR)
        list(APPEND CONDUVIA_WARNING_FLAGS -Werror)
    endif()
endif()
# Not for the resource compiler, which takes none of these.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${CONDUVIA_WARNING_FLAGS}>")

# Adds a third-party source tree without this project's warning flags; its code is not ours to fix.
macro(conduvia_add_third_party_subdirectory)
    get_directory_property(conduvia_saved_compile_options COMPILE_OPTIONS)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
    add_subdirectory(${ARGN})
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${conduvia_saved_compile_options}")
endmacro()
