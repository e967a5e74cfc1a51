// Paths held as UTF-8 text, the form the kit, the host program and their files use throughout, and
// the file system's own paths. On Windows a std::filesystem::path made from a narrow std::string
// is not read as UTF-8 (mingw's libstdc++ takes each byte for a character; other libraries read
// the ANSI code page, as the CRT's narrow file calls do), so a folder such as "Plug-ins ü Жж 音"
// would name another file or none: every path goes through these two instead. Natively both copy
// the bytes as they are, valid UTF-8 or not. Header-only; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace conduvia_kit {

// The path that UTF-8 text names. On Windows an invalid sequence throws std::filesystem::filesystem_error.
inline std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The path as UTF-8 text, for messages and for the functions that take a path as std::string.
inline std::string utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace conduvia_kit
