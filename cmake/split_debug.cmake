# Splits a built binary into a stripped copy and its debug information; run by the install rules
# of conduvia_install_stripped (cmake/release.cmake).
#   OBJCOPY   objcopy for the binary's format       BINARY   the built file
#   EPOCH     SOURCE_DATE_EPOCH for the PE stamps    SYMBOLS  folder for the debug link's file
#   STRIPPED  where the stripped copy goes, or DEBUG: where its debug information goes
#   CHECKSUM  for a PE file, pe_checksum.py, which writes its image checksum; PYTHON runs it
cmake_minimum_required(VERSION 3.25)
get_filename_component(name ${BINARY} NAME)
set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${EPOCH} ${OBJCOPY})

if(DEFINED DEBUG)
    get_filename_component(folder ${DEBUG} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    execute_process(COMMAND ${objcopy} --only-keep-debug ${BINARY} ${DEBUG} COMMAND_ERROR_IS_FATAL ANY)
    return()
endif()

get_filename_component(folder ${STRIPPED} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
if(NOT DEFINED CHECKSUM)
    # An ELF file: the debug link records the debug file's name and checksum, so the file must
    # exist first; it is made from the same bytes as the one component "symbols" installs.
    file(MAKE_DIRECTORY ${SYMBOLS})
    execute_process(COMMAND ${objcopy} --only-keep-debug ${BINARY} ${SYMBOLS}/${name}.debug COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${SYMBOLS}/${name}.debug ${BINARY} ${STRIPPED}
        COMMAND_ERROR_IS_FATAL ANY)
    return()
endif()
# A PE image carries no debug link: ".gnu_debuglink" is longer than a section header's eight
# bytes and would need a COFF string table, which an image should not have. gdb finds the .debug
# file by its build ID (the CodeView record) or by symbol-file (docs/release.md). The checksum
# comes last, over the final bytes.
execute_process(COMMAND ${objcopy} --strip-all ${BINARY} ${STRIPPED} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${PYTHON} ${CHECKSUM} ${STRIPPED} COMMAND_ERROR_IS_FATAL ANY)
