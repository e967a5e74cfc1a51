// What a Windows module file holds, read from its bytes with the project's PE reader: a host
// reads this before it runs anything.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace conduvia_host {

// True when the file at this UTF-8 path starts like a Windows executable image ("MZ").
bool isWindowsImage(const std::string& path);

// {"machine", "dll", "exports", "imports", "version", "resources", "skin"}; {"error"} when the
// file cannot be read as a PE image. Keys in the order written.
nlohmann::ordered_json readModuleFile(const std::string& path);

}  // namespace conduvia_host
