// The DLL must load on a bare Windows: it may import only DLLs that Windows itself ships, never
// the compiler's runtime DLLs.
#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include <gtest/gtest.h>

#include "dll_under_test.h"
#include "pe_imports.h"

namespace dllfile {
namespace {

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 0x7F can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool isSystemDll(const std::string& name) {
    // Entries must be lower case, since they are compared whole with a lowered name. The array
    // size has to grow with the list.
    static constexpr std::array<std::string_view, 17> kSystem = {
        "kernel32.dll", "ntdll.dll",  "msvcrt.dll",   "ucrtbase.dll", "user32.dll",  "gdi32.dll",
        "advapi32.dll", "ole32.dll",  "oleaut32.dll", "shell32.dll",  "shlwapi.dll", "version.dll",
        "ws2_32.dll",   "bcrypt.dll", "rpcrt4.dll",   "comdlg32.dll", "winmm.dll"};
    std::string key = lower(name);
    // API set names carry a contract and version after the prefix, as in
    // api-ms-win-crt-runtime-l1-1-0.dll, so the prefix alone decides.
    return key.starts_with("api-ms-win-") || std::find(kSystem.begin(), kSystem.end(), key) != kSystem.end();
}

bool isCompilerRuntime(const std::string& name) {
    std::string key = lower(name);
    return key.starts_with("libstdc++") || key.starts_with("libgcc") || key.starts_with("libwinpthread");
}

using DllFile = DllFileTest;

TEST_F(DllFile, ImportsOnlySystemDlls) {
    std::string error;
    auto imports = readImportedDlls(dll(), error);
    ASSERT_TRUE(imports) << error;
    // An empty import list would pass the loop below without checking anything; this expectation
    // catches that.
    EXPECT_TRUE(std::any_of(imports->begin(), imports->end(), [](const std::string& name) {
        return lower(name) == "kernel32.dll";
    })) << "every Windows DLL imports kernel32; the import table was not read";
    for (const std::string& name : *imports) {
        // A runtime DLL fails both expectations; this one adds the cause to the report.
        EXPECT_FALSE(isCompilerRuntime(name)) << name << ": the compiler's runtime must be linked statically";
        EXPECT_TRUE(isSystemDll(name)) << name << " is not a DLL that Windows ships";
    }
}

}  // namespace
}  // namespace dllfile
