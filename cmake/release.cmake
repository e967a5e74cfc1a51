# What makes a build a release: the same bytes from the same commit in any folder, and installed
# binaries without debug sections, their debug information in separate files.

# The time stamps that PE files carry (the file header and the export directory) are the commit's
# time: SOURCE_DATE_EPOCH from the environment when it is set, otherwise the commit's time as git
# knows it. The linker and objcopy read it from their environment: the installed targets link
# through a launcher that sets it (conduvia_install_stripped).
set(CONDUVIA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(NOT CONDUVIA_SOURCE_DATE_EPOCH)
    find_package(Git QUIET)
    if(GIT_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE CONDUVIA_SOURCE_DATE_EPOCH
            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
endif()
if(NOT CONDUVIA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    # Neither: a tree without history still builds the same bytes twice.
    set(CONDUVIA_SOURCE_DATE_EPOCH 0)
endif()
# A new time stamp relinks: the installed targets' links depend on this file, rewritten only when
# it changes.
set(CONDUVIA_EPOCH_STAMP ${PROJECT_BINARY_DIR}/generated/source_date_epoch.txt)
file(CONFIGURE OUTPUT ${CONDUVIA_EPOCH_STAMP} CONTENT "${CONDUVIA_SOURCE_DATE_EPOCH}\n")

# No path of the source or build folder in the binaries (debug information, __FILE__): they are
# written relative to the source folder.
set(CONDUVIA_PREFIX_MAPS -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
string(FIND "${PROJECT_BINARY_DIR}/" "${PROJECT_SOURCE_DIR}/" binary_in_source)
if(NOT binary_in_source EQUAL 0)
    list(APPEND CONDUVIA_PREFIX_MAPS -ffile-prefix-map=${PROJECT_BINARY_DIR}=./build)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${CONDUVIA_PREFIX_MAPS}>")
endif()

# Windows builds carry their symbols in two forms: CodeView, which lld gathers into a PDB beside
# each installed binary (what Windows debuggers and crash-dump tools read), and DWARF, which the
# .debug files keep for gdb. Debug information does not change the code that is generated.
set(CONDUVIA_PDB OFF)
set(CONDUVIA_RELATIVE_PATHS "")
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(CONDUVIA_PDB ON)
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-g;-gcodeview;-gdwarf;-ffile-compilation-dir=.>")
    # The command lines that clang and lld write into the PDB name the sources relative to the
    # build folder (cmake/relative_paths.sh).
    file(RELATIVE_PATH CONDUVIA_SOURCE_FROM_BUILD ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
    set(CONDUVIA_RELATIVE_PATHS ${PROJECT_SOURCE_DIR}/cmake/relative_paths.sh ${PROJECT_SOURCE_DIR}
        ${CONDUVIA_SOURCE_FROM_BUILD})
    set(CMAKE_C_COMPILER_LAUNCHER ${CONDUVIA_RELATIVE_PATHS})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CONDUVIA_RELATIVE_PATHS})
endif()

# The Windows binaries check a canary before each function with a local array or address-taken
# local returns (the runtime library's check, linked in statically). The linker's defaults give
# them address randomisation with high-entropy addresses and no-execute data.
if(WIN32)
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong>")
    add_link_options(-fstack-protector-strong)
endif()

# Installs a built program or module stripped of its debug sections and symbol table, with a
# debug link to <file>.debug; component "symbols" installs that file beside it, where debuggers
# look for it, and on Windows the PDB (<name>.pdb) that the binary's CodeView record names.
# Stripping keeps that record: the PDB matches the stripped binary by its GUID and age.
find_program(CONDUVIA_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
# A PE image's checksum is written after stripping (cmake/pe_checksum.py).
set(CONDUVIA_CHECKSUM_ARGS "")
if(WIN32)
    find_program(CONDUVIA_PYTHON3 python3 REQUIRED)
    set(CONDUVIA_CHECKSUM_ARGS -DPYTHON=${CONDUVIA_PYTHON3} -DCHECKSUM=${PROJECT_SOURCE_DIR}/cmake/pe_checksum.py)
endif()
function(conduvia_install_stripped target destination)
    set(launcher ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${CONDUVIA_SOURCE_DATE_EPOCH} ${CONDUVIA_RELATIVE_PATHS})
    set_target_properties(${target} PROPERTIES CXX_LINKER_LAUNCHER "${launcher}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CONDUVIA_EPOCH_STAMP})
    if(CONDUVIA_PDB)
        # <name>.pdb beside the binary, named in its CodeView record by file name alone; the same
        # GUID and time stamp from the same inputs (lld does not read SOURCE_DATE_EPOCH).
        # Relative paths in it are written as under C:\conduvia, whatever the build folder.
        target_link_options(${target} PRIVATE -Wl,--pdb= -Wl,-Xlink=/pdbaltpath:%_PDB% -Wl,-Xlink=/Brepro
            -Wl,-Xlink=/timestamp:${CONDUVIA_SOURCE_DATE_EPOCH} -Wl,-Xlink=/pdbsourcepath:C:/conduvia)
    endif()
    set(split ${CMAKE_COMMAND} -DOBJCOPY=${CONDUVIA_OBJCOPY} -DEPOCH=${CONDUVIA_SOURCE_DATE_EPOCH}
        -DBINARY=$<TARGET_FILE:${target}> -DSYMBOLS=${PROJECT_BINARY_DIR}/symbols ${CONDUVIA_CHECKSUM_ARGS})
    set(split_script ${PROJECT_SOURCE_DIR}/cmake/split_debug.cmake)
    set(file_name $<TARGET_FILE_NAME:${target}>)
    if(NOT CONDUVIA_INSTALL)
        return()
    endif()
    install(CODE "
        set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")
        message(STATUS \"Installing (stripped): \${dir}/${file_name}\")
        execute_process(COMMAND ${split} -DSTRIPPED=\${dir}/${file_name} -P ${split_script} COMMAND_ERROR_IS_FATAL ANY)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \${dir}/${file_name})"
        COMPONENT runtime)
    install(CODE "
        set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")
        message(STATUS \"Installing: \${dir}/${file_name}.debug\")
        execute_process(COMMAND ${split} -DDEBUG=\${dir}/${file_name}.debug -P ${split_script} COMMAND_ERROR_IS_FATAL ANY)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \${dir}/${file_name}.debug)"
        COMPONENT symbols)
    if(CONDUVIA_PDB)
        install(FILES $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb
            DESTINATION ${destination} COMPONENT symbols)
    endif()
endfunction()
