// The default mixer and script, built in from tools/defaults/*.json.
#pragma once

#include <string_view>

namespace conduvia_host {

std::string_view defaultMixer();
std::string_view defaultScript();

}  // namespace conduvia_host
