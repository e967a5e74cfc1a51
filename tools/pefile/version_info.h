// The version block (resource type 16) decoded from its bytes: the fixed part, the string
// tables with their keys in stored order, and the translation list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"

namespace dllfile {

struct FixedFileInfo {
    std::uint32_t signature = 0;
    std::uint32_t structVersion = 0;
    std::uint32_t fileVersionMS = 0;
    std::uint32_t fileVersionLS = 0;
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
    std::uint32_t fileFlagsMask = 0;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOS = 0;
    std::uint32_t fileType = 0;
    std::uint32_t fileSubtype = 0;
    std::uint32_t fileDateMS = 0;
    std::uint32_t fileDateLS = 0;
};

struct StringTable {
    std::u16string key;  // language and code page in hex, e.g. u"040904b0"
    // Values without their terminating NUL; any further NUL stays, so that it shows.
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};

struct VersionInfo {
    FixedFileInfo fixed;
    std::vector<StringTable> stringTables;
    std::vector<std::uint16_t> translations;  // language, code page, language, code page ...
};

// nullopt with a reason when the block is malformed.
std::optional<VersionInfo> readVersionInfo(Bytes block, std::string& error);

}  // namespace dllfile
