# Compares the checked-in parameter reference with what conduvia-paramref prints now.
#   -DGENERATOR=program -DREFERENCE=docs/parameters.md [-DCHANGE_ROW=id]
# With CHANGE_ROW the row of that identifier is altered in a copy of the reference first, and the
# comparison must then find the difference.
execute_process(COMMAND ${GENERATOR} OUTPUT_VARIABLE generated RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${GENERATOR} failed (${status})")
endif()
file(READ ${REFERENCE} checked_in)

if(DEFINED CHANGE_ROW)
    string(REGEX REPLACE "\n\\| ${CHANGE_ROW} \\| ([^\n]*)\\|\n" "\n| ${CHANGE_ROW} | \\1 changed |\n" altered "${checked_in}")
    if(altered STREQUAL checked_in)
        message(FATAL_ERROR "the reference has no row ${CHANGE_ROW} to change")
    endif()
    set(checked_in "${altered}")
endif()

set(stale FALSE)
if(NOT generated STREQUAL checked_in)
    set(stale TRUE)
endif()
if(DEFINED CHANGE_ROW)
    if(NOT stale)
        message(FATAL_ERROR "a changed row ${CHANGE_ROW} went unnoticed")
    endif()
    message(STATUS "a changed row ${CHANGE_ROW} is reported as stale")
elseif(stale)
    message(FATAL_ERROR "${REFERENCE} is stale: regenerate it with\n  ${GENERATOR} > ${REFERENCE}")
endif()
