# Writes a C++ source that holds the default mixer and script as raw string literals.
# Run with -DMIXER=<json> -DSCRIPT=<json> -DOUTPUT=<cpp>.
set(delimiter "json")
foreach(part MIXER SCRIPT)
    file(READ ${${part}} text_${part})
    string(FIND "${text_${part}}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${${part}} holds the text )${delimiter}\" that ends the literal")
    endif()
endforeach()
file(WRITE ${OUTPUT}.new "// Generated from tools/defaults by tools/embed_defaults.cmake; do not edit.
#include \"files/defaults.h\"

namespace conduvia_host {

std::string_view defaultMixer() {
    return R\"${delimiter}(${text_MIXER})${delimiter}\";
}

std::string_view defaultScript() {
    return R\"${delimiter}(${text_SCRIPT})${delimiter}\";
}

}  // namespace conduvia_host
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
