# The gates build (configure preset ci, CONDUVIA_GATES=ON): it compiles nothing of its own. Its build
# step configures and builds the other presets (target conduvia_presets); its test entries are the
# verdict's gates, each labelled: the format, clang-tidy, every preset's ctest suite, the example
# against the install (native, windows) and as a subproject, the planted crash, the instructions
# against their record, the byte-identical second build, the package check, and last the summary
# that prints the whole verdict. The build folders they drive and the wine prefix are cache
# variables, which the ci preset sets; each must be the binaryDir of its preset. A gate whose
# prerequisite is missing fails with the reason; none skips.
set(CONDUVIA_GATE_PRESETS native native-asan windows native-tsan fuzz bench realtime)
foreach(preset ${CONDUVIA_GATE_PRESETS})
    string(TOUPPER "CONDUVIA_${preset}_DIR" variable)
    string(REPLACE "-" "_" variable ${variable})
    set(${variable} "" CACHE PATH "The build folder (binaryDir) of preset ${preset}")
    if(NOT ${variable})
        message(FATAL_ERROR "the gates build needs -D${variable}=<the ${preset} preset's binaryDir> (preset ci sets it)")
    endif()
    list(APPEND CONDUVIA_GATE_BUILDS ${preset}=${${variable}})
endforeach()
set(CONDUVIA_WINE_PREFIX "" CACHE PATH "The wine prefix of the Windows suites and the package check")
set(CONDUVIA_LOG_DIR ${CMAKE_BINARY_DIR}/logs CACHE PATH "Where the gates and the preset builds write their logs")
if(NOT CONDUVIA_WINE_PREFIX)
    message(FATAL_ERROR "the gates build needs -DCONDUVIA_WINE_PREFIX=<the wine prefix> (preset ci sets it)")
endif()

set(gate ${PROJECT_SOURCE_DIR}/cmake/gates/gate.sh)
add_custom_target(conduvia_presets ALL
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/gates/build_presets.sh ${PROJECT_SOURCE_DIR} ${CONDUVIA_LOG_DIR}
            ${CONDUVIA_GATE_BUILDS}
    USES_TERMINAL VERBATIM)

set(CONDUVIA_GATE_ENVIRONMENT
    CONDUVIA_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    CONDUVIA_LOG_DIR=${CONDUVIA_LOG_DIR}
    CONDUVIA_GATE_DIR=${CMAKE_BINARY_DIR}/gates
    CONDUVIA_VERDICT_DIR=${CMAKE_BINARY_DIR}/verdict
    CONDUVIA_WINE_PREFIX=${CONDUVIA_WINE_PREFIX}
    CONDUVIA_NATIVE_DIR=${CONDUVIA_NATIVE_DIR}
    CONDUVIA_WINDOWS_DIR=${CONDUVIA_WINDOWS_DIR}
    CONDUVIA_BENCH_DIR=${CONDUVIA_BENCH_DIR})

# conduvia_gate(NAME LABELS COUNTED|BEFORE|AFTER ARGS...): one gate entry, gate.NAME. The group says
# where the summary prints it: before the "suites: N passed" count, in it, or after it.
set(CONDUVIA_GATES_BEFORE "")
set(CONDUVIA_GATES_COUNTED "")
set(CONDUVIA_GATES_AFTER "")
function(conduvia_gate name labels group)
    add_test(NAME gate.${name} COMMAND ${gate} ${ARGN})
    set_tests_properties(gate.${name} PROPERTIES LABELS "gate;${labels}" TIMEOUT 5400
        ENVIRONMENT "${CONDUVIA_GATE_ENVIRONMENT}")
    list(APPEND CONDUVIA_GATES_${group} ${name})
    set(CONDUVIA_GATES_${group} ${CONDUVIA_GATES_${group}} PARENT_SCOPE)
endfunction()

conduvia_gate(format format BEFORE format)
conduvia_gate(tidy tidy BEFORE tidy)
# Every preset's own suite; the header configurations and the load cycles are entries of the
# native and windows suites (labels headers, loadcycles).
conduvia_gate(suite.native "suite;native" COUNTED suite native ${CONDUVIA_NATIVE_DIR})
conduvia_gate(suite.native-asan "suite;native-asan" COUNTED suite native-asan ${CONDUVIA_NATIVE_ASAN_DIR})
conduvia_gate(suite.windows "suite;windows" COUNTED suite windows ${CONDUVIA_WINDOWS_DIR})
conduvia_gate(suite.native-tsan "suite;race" COUNTED suite native-tsan ${CONDUVIA_NATIVE_TSAN_DIR})
conduvia_gate(suite.fuzz "suite;fuzz" COUNTED suite fuzz ${CONDUVIA_FUZZ_DIR})
conduvia_gate(suite.realtime "suite;realtime" COUNTED suite realtime ${CONDUVIA_REALTIME_DIR})
foreach(mode native windows subproject)
    conduvia_gate(example.${mode} example COUNTED example ${mode})
endforeach()
conduvia_gate(planted-crash planted-crash COUNTED planted-crash)
conduvia_gate(consumers consumer COUNTED consumers)
conduvia_gate(instructions instructions COUNTED instructions)
conduvia_gate(reproducible reproducible AFTER reproducible)
conduvia_gate(package package AFTER package)

# The whole verdict, last: it prints every gate's lines in this order.
set(CONDUVIA_GATE_NAMES ${CONDUVIA_GATES_BEFORE} ${CONDUVIA_GATES_COUNTED} ${CONDUVIA_GATES_AFTER})
list(TRANSFORM CONDUVIA_GATE_NAMES PREPEND gate. OUTPUT_VARIABLE CONDUVIA_GATE_TESTS)
add_test(NAME gate.summary COMMAND ${gate} summary
    ${CONDUVIA_GATES_BEFORE} -- ${CONDUVIA_GATES_COUNTED} -- ${CONDUVIA_GATES_AFTER})
set_tests_properties(gate.summary PROPERTIES LABELS "gate;summary" DEPENDS "${CONDUVIA_GATE_TESTS}"
    ENVIRONMENT "${CONDUVIA_GATE_ENVIRONMENT}")
