# Runs inside cpack (CPACK_POST_BUILD_SCRIPTS) on the archives it packed, before it writes their
# checksums. The zip writer records each file's inode change time, which nobody can set; the
# archives are rewritten with every time stamp the commit's and no per-machine extra fields.
find_program(STRIP_NONDETERMINISM strip-nondeterminism)
if(NOT STRIP_NONDETERMINISM)
    message(FATAL_ERROR "the package needs strip-nondeterminism (Debian package strip-nondeterminism)")
endif()
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND ${STRIP_NONDETERMINISM} --type zip --timestamp ${CPACK_CONDUVIA_SOURCE_DATE_EPOCH}
        ${archive} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
