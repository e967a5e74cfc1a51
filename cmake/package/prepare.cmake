# Runs inside cpack (CPACK_PRE_BUILD_SCRIPTS) once every component is staged and before the
# archives are packed: signs the binaries when a certificate is given and gives the Windows
# package's text files CR LF line ends. (The time stamps are set in the packed archives, by
# finish.cmake.)
#
# Signing: CONDUVIA_SIGN_CERT (certificate chain, PEM) and CONDUVIA_SIGN_KEY (private key, PEM);
# optional CONDUVIA_SIGN_PASSWORD_FILE (the key's password), CONDUVIA_SIGN_TIMESTAMP_URL (a time
# stamp server) and CONDUVIA_SIGN_CA (the certificates to verify against; default the given
# certificate itself).
set(stage "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${stage}/*")
list(SORT staged)

set(cert "$ENV{CONDUVIA_SIGN_CERT}")
set(key "$ENV{CONDUVIA_SIGN_KEY}")
if(cert OR key)
    if(NOT cert OR NOT key)
        message(FATAL_ERROR "signing needs both CONDUVIA_SIGN_CERT and CONDUVIA_SIGN_KEY")
    endif()
    find_program(OSSLSIGNCODE osslsigncode)
    if(NOT OSSLSIGNCODE)
        message(FATAL_ERROR "signing needs osslsigncode (Debian package osslsigncode)")
    endif()
    set(ca "$ENV{CONDUVIA_SIGN_CA}")
    if(NOT ca)
        set(ca "${cert}")
    endif()
    set(options -certs ${cert} -key ${key} -h sha256 -n "${CPACK_CONDUVIA_SIGN_DESCRIPTION}")
    if(CPACK_CONDUVIA_SIGN_URL)
        list(APPEND options -i ${CPACK_CONDUVIA_SIGN_URL})
    endif()
    if(NOT "$ENV{CONDUVIA_SIGN_PASSWORD_FILE}" STREQUAL "")
        list(APPEND options -readpass $ENV{CONDUVIA_SIGN_PASSWORD_FILE})
    endif()
    if(NOT "$ENV{CONDUVIA_SIGN_TIMESTAMP_URL}" STREQUAL "")
        list(APPEND options -ts $ENV{CONDUVIA_SIGN_TIMESTAMP_URL})
    endif()
    foreach(file IN LISTS staged)
        if(NOT file MATCHES "\\.(dll|exe)$")
            continue()
        endif()
        file(RELATIVE_PATH name "${stage}" "${file}")
        # Less the component and the top-level folder: bin/conduvia.dll.
        string(REGEX REPLACE "^[^/]+/[^/]+/" "" name "${name}")
        execute_process(COMMAND ${OSSLSIGNCODE} sign ${options} -in ${file} -out ${file}.signed
            RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(failed)
            message(FATAL_ERROR "signing ${name} failed:\n${output}")
        endif()
        file(RENAME ${file}.signed ${file})
        execute_process(COMMAND ${OSSLSIGNCODE} verify -CAfile ${ca} -in ${file}
            RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(failed)
            message(FATAL_ERROR "the signature of ${name} does not verify:\n${output}")
        endif()
        message(STATUS "signed and verified ${name}")
    endforeach()
endif()

# A text file is one that grep does not take for binary.
if(CPACK_CONDUVIA_CRLF)
    foreach(file IN LISTS staged)
        execute_process(COMMAND grep -Iq "" ${file} RESULT_VARIABLE binary)
        if(binary)
            continue()
        endif()
        file(READ ${file} text)
        string(REPLACE "\r\n" "\n" text "${text}")
        string(REPLACE "\n" "\r\n" text "${text}")
        file(WRITE ${file} "${text}")
    endforeach()
endif()
