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
set(expected_meter_levels 0)  # levels of all meter calls, one per meter channel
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
        math(EXPR expected_meter_levels "${expected_meter_levels} + ${channels}")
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

# The text of the page from the first `open` to the `close` after it; empty when there is none.
function(part_of open close result)
    string(FIND "${dom}" "${open}" from)
    set(part "")
    if(NOT from EQUAL -1)
        string(SUBSTRING "${dom}" ${from} -1 part)
        string(FIND "${part}" "${close}" to)
        string(SUBSTRING "${part}" 0 ${to} part)
    endif()
    set(${result} "${part}" PARENT_SCOPE)
endfunction()

# The units: the Volume lane's ends show the host's display text in dB beside the normalized
# value, and the meter table has a bar with its level in dB for each meter channel of each call.
part_of("<g class=\"lane\" data-tag=\"1\" data-id=\"0\">" "</g>" lane)
string(REGEX MATCHALL "<text class=\"range\"[^>]*>[0-9.]+<tspan class=\"shown\"> -?[0-9.]+ dB</tspan>" ends "${lane}")
list(LENGTH ends end_count)
if(NOT end_count EQUAL 2)
    problem("the Volume lane (tag 1, identifier 0) shows ${end_count} end(s) with their dB text, not 2")
endif()
part_of("<section id=\"meters\">" "</section>" meter_section)
string(REGEX MATCHALL "<td class=\"bar\"><span class=\"scale[^\"]*\"><span class=\"fill\" style=\"width: [0-9.]+%;?\"></span></span>(-?[0-9.]+ dB|silence)</td>"
    meter_bars "${meter_section}")
list(LENGTH meter_bars meter_bar_count)
string(REGEX MATCHALL "<tr><td class=\"n\"><a href=\"#e[0-9]+\">" meter_rows "${meter_section}")
list(LENGTH meter_rows meter_row_count)
if(NOT meter_row_count EQUAL expected_meterLevels)
    problem("${meter_row_count} rows in the meter table, the transcript has ${expected_meterLevels} meter calls")
endif()
if(NOT meter_bar_count EQUAL expected_meter_levels)
    problem("${meter_bar_count} meter levels drawn as bars with their dB, the transcript's meter calls carry ${expected_meter_levels}")
endif()

# --- a person's window: 800 px wide, the timeline and everything else within it (no sideways
# scrolling of the page), and a session whose expectations fail: they are gathered at the top,
# each a link to its expect step's row. The page gets a script of the check's own that measures
# and follows the links, and writes what it found on the root element for the DOM dump.
set(failing_script ${OUT_DIR}/session-report-failing.json)
file(WRITE ${failing_script} [=[{"steps": [
    {"at": 0, "do": "write", "id": 0, "value": 0.5, "edit": "begin"},
    {"at": 0, "do": "expect", "result": "S_FALSE"},
    {"at": 10, "do": "read", "id": 0},
    {"at": 10, "do": "expect", "result": "S_OK"},
    {"at": 20, "do": "read", "id": 4},
    {"at": 20, "do": "expect", "value": 0.25}]}
]=])
set(failing_report ${OUT_DIR}/session-report-failing.html)
execute_process(COMMAND ${HOST} run ${module_name} --stable --json --script ${failing_script} --report ${failing_report}
    WORKING_DIRECTORY ${module_dir} OUTPUT_VARIABLE failing_transcript ERROR_QUIET RESULT_VARIABLE failing_status)
if(NOT failing_status EQUAL 1)
    problem("the failing session ended with exit ${failing_status}, not 1")
endif()
string(REGEX MATCHALL "\"event\":\"expect\",[^\n]*\"passed\":false" failed_checks "${failing_transcript}")
list(LENGTH failed_checks failed_count)
set(measure [=[<script>
(function () {
  var root = document.documentElement, links = document.querySelectorAll('#failed a'), good = 0;
  links.forEach(function (a) {
    var row = document.getElementById(a.getAttribute('href').slice(1));
    if (row && row.dataset.event === 'step' && row.textContent.indexOf('expect') >= 0) good++;
  });
  var failed = document.getElementById('failed');
  var top = failed && failed.getBoundingClientRect().top < document.getElementById('timeline').getBoundingClientRect().top;
  root.setAttribute('data-check', 'width ' + root.scrollWidth + ' links ' + links.length + ' good ' + good +
                    ' first ' + (top ? 'yes' : 'no'));
})();
</script></body>]=])
foreach(page ${report} ${failing_report})
    get_filename_component(page_name ${page} NAME_WE)
    file(READ ${page} html)
    string(REPLACE "</body>" "${measure}" html "${html}")
    set(measured ${OUT_DIR}/${page_name}-800.html)
    file(WRITE ${measured} "${html}")
    execute_process(COMMAND ${chromium} ${flags} --window-size=800,900 --dump-dom file://${measured}
        OUTPUT_VARIABLE measured_dom ERROR_QUIET TIMEOUT 90)
    if(NOT measured_dom MATCHES "data-check=\"width ([0-9]+) links ([0-9]+) good ([0-9]+) first ([a-z]+)\"")
        problem("${page_name} at 800 px: the check's script did not run")
        continue()
    endif()
    if(CMAKE_MATCH_1 GREATER 800)
        problem("${page_name} at 800 px: the page is ${CMAKE_MATCH_1} px wide, it scrolls sideways")
    endif()
    set(want 0)
    if(page STREQUAL failing_report)
        set(want ${failed_count})
        if(NOT CMAKE_MATCH_4 STREQUAL "yes")
            problem("${page_name}: the failed expectations are not above the timeline")
        endif()
    endif()
    if(NOT CMAKE_MATCH_2 EQUAL want OR NOT CMAKE_MATCH_3 EQUAL want)
        problem("${page_name}: ${CMAKE_MATCH_2} failed-expectation links, ${CMAKE_MATCH_3} to an expect step's row; "
                "the transcript has ${want} failed checks")
    endif()
    set(width_${page_name} ${CMAKE_MATCH_1})
endforeach()
if(failed_count EQUAL 0)
    problem("the failing session's transcript has no failed check")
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
        "at 800 px ${width_session-report} and ${width_session-report-failing} px wide, ${failed_count} failed "
        "expectations linked to their steps; Volume ends and ${meter_bar_count} meter bars in dB; "
        "screenshot ${SCREENSHOT}")
