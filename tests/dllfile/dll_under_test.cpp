#include "dll_under_test.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#ifndef CONDUVIA_WINDOWS_DLL
#error "CONDUVIA_WINDOWS_DLL must name the Windows build's conduvia.dll"
#endif

namespace dllfile {

std::string dllPath() {
    if (const char* overridden = std::getenv("CONDUVIA_DLL"); overridden && *overridden) return overridden;
    return CONDUVIA_WINDOWS_DLL;
}

const DllUnderTest& dllUnderTest() {
    static std::optional<PeFile> parsed;
    static const DllUnderTest state = [] {
        DllUnderTest found;
        std::string path = dllPath();
        found.built = std::filesystem::exists(path);
        if (!found.built) {
            found.problem = path + " has not been built (cmake --preset windows && cmake --build --preset windows)";
            return found;
        }
        parsed = PeFile::load(path, found.problem);
        if (parsed)
            found.file = &*parsed;
        else
            found.problem = path + ": " + found.problem;
        return found;
    }();
    return state;
}

void DllFileTest::SetUp() {
    const DllUnderTest& state = dllUnderTest();
    dll_ = state.file;
    if (dll_) return;
    const char* required = std::getenv("CONDUVIA_REQUIRE_DLL");
    bool mustExist = required && *required && std::string(required) != "0";
    if (!state.built && !mustExist) GTEST_SKIP() << state.problem;
    FAIL() << state.problem;
}

}  // namespace dllfile
