# Loads the HTML report of the built-in session in headless Chromium and checks the rendered page
# against the session's JSON transcript: one lane per parameter that onParametersChanged reported,
# one meter series per meter channel, one event row per timed event of each kind, every row's
# point on the timeline, the script run to its end and nothing on the browser's console. Then it
# writes a screenshot of the page's top (header and timeline) for a person to look at.
#
#   cmake -DHOST=conduvia-host -DMODULE=conduvia.so -DOUT_DIR=folder [-DSCREENSHOT=file.png]
#         [-DREQUIRE_BROWSER=ON] -P browser_check.cmake
#
# Writes OUT_DIR/session-report.html, OUT_DIR/session-report.json and the screenshot (default
# OUT_DIR/session-report.png). When the browser cannot start it prints "browser test skipped: …"
# and succeeds, unless REQUIRE_BROWSER or the environment's CONDUVIA_REQUIRE_BROWSER is set.
cmake_minimum_required(VERSION 3.25)

foreach(required HOST MODULE OUT_DIR)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "browser_check.cmake needs -D${required}=...")
    endif()
endforeach()
if(NOT DEFINED SCREENSHOT)
    set(SCREENSHOT ${OUT_DIR}/session-report.png)
endif()
if("$ENV{CONDUVIA_REQUIRE_BROWSER}" STREQUAL "1")
    set(REQUIRE_BROWSER ON)
endif()
set(report ${OUT_DIR}/session-report.html)
set(problems "")

function(problem text)
    set(problems "${problems}\n  ${text}" PARENT_SCOPE)
endfunction()

# --- the session, as JSON lines and as the page. The program runs in the module's folder and
# names it by its file name, which is what the page's header then shows.
get_filename_component(module_dir ${MODULE} DIRECTORY)
get_filename_component(module_name ${MODULE} NAME)
execute_process(COMMAND ${HOST} run ${module_name} --stable --json --report ${report} WORKING_DIRECTORY ${module_dir}
    OUTPUT_VARIABLE transcript ERROR_VARIABLE host_errors RESULT_VARIABLE host_status)
if(NOT host_status EQUAL 0)
    message(FATAL_ERROR "conduvia-host run ${module_name} --json --report: exit ${host_status}\n${host_errors}")
endif()
file(WRITE ${OUT_DIR}/session-report.json "${transcript}")

# What the transcript says the page must show. Lines are taken one by one: a JSON line may hold
# brackets and semicolons, which a CMake list would split on.
set(timed_kinds step answer parametersChanged meterLevels channelClosed expect note)
foreach(kind IN LISTS timed_kinds)
    set(expected_${kind} 0)
endforeach()
set(reported_lanes "")  # tag:identifier
set(meter_series "")    # tag:meter channel
set(change_texts "")    # formatParameter's texts that onParametersChanged carried
set(rest "${transcript}")
while(NOT rest STREQUAL "")
    string(FIND "${rest}" "\n" end)
    if(end EQUAL -1)
        set(line "${rest}")
        set(rest "")
    else()
        string(SUBSTRING "${rest}" 0 ${end} line)
        math(EXPR next "${end} + 1")
        string(SUBSTRING "${rest}" ${next} -1 rest)
    endif()
    if(line STREQUAL "")
        continue()
    endif()
    string(JSON kind ERROR_VARIABLE bad GET "${line}" event)
    if(bad)
        message(FATAL_ERROR "not a JSON event line: ${line}")
    endif()
    if(NOT kind IN_LIST timed_kinds)
        continue()
    endif()
    math(EXPR expected_${kind} "${expected_${kind}} + 1")
    if(kind STREQUAL "parametersChanged")
        string(JSON tag GET "${line}" tag)
        string(JSON id GET "${line}" id)
        list(APPEND reported_lanes ${tag}:${id})
        string(JSON text_type TYPE "${line}" text)
        if(text_type STREQUAL "STRING")
            string(JSON text GET "${line}" text)
            list(APPEND change_texts "${text}")
        endif()
    elseif(kind STREQUAL "meterLevels")
        string(JSON tag GET "${line}" tag)
        string(JSON channels LENGTH "${line}" levels)
        foreach(channel RANGE 1 ${channels})
            math(EXPR channel "${channel} - 1")
            list(APPEND meter_series ${tag}:${channel})
        endforeach()
    endif()
endwhile()
foreach(list reported_lanes meter_series)
    list(REMOVE_DUPLICATES ${list})
    list(SORT ${list} COMPARE NATURAL)
endforeach()

# --- the browser
find_program(chromium NAMES chromium chromium-browser)
function(browser_cannot_start reason)
    if(REQUIRE_BROWSER)
        message(FATAL_ERROR "the browser cannot start: ${reason}")
    endif()
    message("browser test skipped: the browser cannot start: ${reason}")
endfunction()
if(NOT chromium)
    browser_cannot_start("no chromium on the PATH (Debian package chromium; ./build.sh installs it)")
    return()
endif()

# A profile of its own each time, nothing fetched, and the console logged on stderr. Chromium's
# sandbox refuses to run as root, so only then does it go.
string(RANDOM LENGTH 8 nonce)
set(profile ${OUT_DIR}/browser-profile-${nonce})
file(MAKE_DIRECTORY ${profile})
set(flags --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --hide-scrollbars --user-data-dir=${profile}
    --enable-logging=stderr --v=0)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
    list(APPEND flags --no-sandbox)
endif()
set(url file://${report})

execute_process(COMMAND ${chromium} ${flags} --dump-dom ${url}
    OUTPUT_VARIABLE dom ERROR_VARIABLE browser_log RESULT_VARIABLE browser_status TIMEOUT 90)
if(NOT browser_status EQUAL 0 OR NOT dom MATCHES "</html>")
    file(REMOVE_RECURSE ${profile})
    string(LENGTH "${browser_log}" log_length)
    if(log_length GREATER 2000)
        math(EXPR from "${log_length} - 2000")
        string(SUBSTRING "${browser_log}" ${from} -1 browser_log)
    endif()
    browser_cannot_start("${chromium} exit ${browser_status}\n${browser_log}")
    return()
endif()
file(WRITE ${OUT_DIR}/session-report.dom.html "${dom}")

# --- the rendered page against the transcript
if(NOT dom MATCHES "<html[^>]* data-ready=\"yes\"")
    problem("the page's script did not run to its end")
endif()
if(dom MATCHES "data-script-error=\"([^\"]*)\"")
    problem("script error: ${CMAKE_MATCH_1}")
endif()
string(REGEX MATCHALL "[^\n]*:CONSOLE[^\n]*" console "${browser_log}")
foreach(message IN LISTS console)
    problem("console: ${message}")
endforeach()

# The tag:number pairs of the page's elements of one class.
function(pairs_of class second result)
    string(REGEX MATCHALL "<g class=\"${class}\" data-tag=\"[0-9]+\" ${second}=\"[0-9]+\"" elements "${dom}")
    set(found "")
    foreach(element IN LISTS elements)
        string(REGEX REPLACE ".*data-tag=\"([0-9]+)\" ${second}=\"([0-9]+)\"" "\\1:\\2" pair "${element}")
        list(APPEND found ${pair})
    endforeach()
    list(SORT found COMPARE NATURAL)
    set(${result} "${found}" PARENT_SCOPE)
endfunction()
pairs_of(lane data-id lanes)
if(NOT lanes STREQUAL reported_lanes)
    problem("lanes for the tag:identifier pairs [${lanes}], the transcript reported [${reported_lanes}]")
endif()
# Each change's text shows on hover: in the <title> of its point.
list(REMOVE_DUPLICATES change_texts)
foreach(text IN LISTS change_texts)
    # As the browser writes text content: only &, < and > escaped.
    string(REPLACE "&" "&amp;" shown "${text}")
    string(REPLACE "<" "&lt;" shown "${shown}")
    string(REPLACE ">" "&gt;" shown "${shown}")
    string(REGEX REPLACE "([][.*+?^$()|\\])" "\\\\\\1" shown "${shown}")
    if(NOT dom MATCHES "<circle class=\"change\"[^>]*><title>[^<]*\"${shown}\"</title>")
        problem("no hover text \"${text}\" on a lane's point")
    endif()
endforeach()

pairs_of(meter-series data-channel series)
if(NOT series STREQUAL meter_series)
    problem("meter series for the tag:channel pairs [${series}], the transcript's meter calls carry [${meter_series}]")
endif()

set(expected_rows 0)
set(row_summary "")
foreach(kind IN LISTS timed_kinds)
    string(REGEX MATCHALL "<tr [^>]*data-event=\"${kind}\"" rows "${dom}")
    list(LENGTH rows count)
    string(APPEND row_summary " ${kind} ${count}")
    if(NOT count EQUAL expected_${kind})
        problem("${count} event rows of ${kind}, the transcript has ${expected_${kind}}")
    endif()
    math(EXPR expected_rows "${expected_rows} + ${expected_${kind}}")
endforeach()
string(REGEX MATCHALL "<tr [^>]*data-event=\"" rows "${dom}")
list(LENGTH rows row_count)
if(NOT row_count EQUAL expected_rows)
    problem("${row_count} event rows in all, the transcript has ${expected_rows} timed events")
endif()

# Every row links to a point of the timeline, and that point links back to the row.
string(REGEX MATCHALL "<tr id=\"e[0-9]+\"[^>]* data-point=\"p[0-9]+\"" links "${dom}")
foreach(link IN LISTS links)
    string(REGEX REPLACE "<tr id=\"e([0-9]+)\".* data-point=\"p([0-9]+)\"" "\\1;\\2" pair "${link}")
    list(GET pair 0 row)
    list(GET pair 1 point)
    if(NOT row STREQUAL point OR NOT dom MATCHES "<a href=\"#e${row}\"><[a-z]+ [^>]*id=\"p${point}\"")
        problem("event row e${row} has no point on the timeline that links back to it")
    endif()
endforeach()

if(dom MATCHES "<svg id=\"timeline\"[^>]* data-end=\"([0-9]+)\"")
    set(end ${CMAKE_MATCH_1})
else()
    problem("no timeline")
    set(end 0)
endif()

# --- the picture
execute_process(COMMAND ${chromium} ${flags} --screenshot=${SCREENSHOT} --window-size=1060,900 ${url}
    OUTPUT_QUIET ERROR_VARIABLE screenshot_log RESULT_VARIABLE screenshot_status TIMEOUT 90)
file(REMOVE_RECURSE ${profile})
set(png "")
if(EXISTS ${SCREENSHOT})
    file(READ ${SCREENSHOT} png LIMIT 4 HEX)
endif()
if(NOT screenshot_status EQUAL 0 OR NOT png STREQUAL "89504e47")
    problem("no screenshot written to ${SCREENSHOT} (exit ${screenshot_status})")
endif()

if(problems)
    message(FATAL_ERROR "the rendered report of ${MODULE} (${report}):${problems}")
endif()
list(LENGTH lanes lane_count)
list(LENGTH series series_count)
list(LENGTH change_texts text_count)
message("rendered ${report}: ${lane_count} lanes [${lanes}], ${series_count} meter series [${series}], "
        "${text_count} value texts on hover, "
        "${row_count} event rows (${row_summary} ), clock 0 to ${end}, no console messages; "
        "screenshot ${SCREENSHOT}")
