/*
 * Locates the Windows DLL and its host program, parses each as PE on first use and shares the
 * outcome between tests. The path goes to read(), and the parsed image and its state live in
 * function-local statics, so later calls reuse one result. SetUp() and host() turn a lacking image
 * into a skip or a failure: a file that exists but cannot be parsed fails in either case.
 */
#include "dll_under_test.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#if !defined(CONDUVIA_WINDOWS_DLL) || !defined(CONDUVIA_WINDOWS_HOST)
#error "CONDUVIA_WINDOWS_DLL and CONDUVIA_WINDOWS_HOST must name the Windows build's conduvia.dll and conduvia-host.exe"
#endif

namespace dllfile {

namespace {

std::string fromEnvironment(const char* name, const char* otherwise) {
    if (const char* overridden = std::getenv(name); overridden && *overridden) return overridden;
    return otherwise;
}

DllUnderTest read(const std::string& path, std::optional<PeFile>& parsed) {
    DllUnderTest found;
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
}

bool mustExist() {
    // Unset, empty and "0" mean no; another value, even "false", means yes.
    const char* required = std::getenv("CONDUVIA_REQUIRE_DLL");
    return required && *required && std::string(required) != "0";
}

}  // namespace

std::string dllPath() { return fromEnvironment("CONDUVIA_DLL", CONDUVIA_WINDOWS_DLL); }
std::string hostPath() { return fromEnvironment("CONDUVIA_HOST_EXE", CONDUVIA_WINDOWS_HOST); }

const DllUnderTest& dllUnderTest() {
    // Must outlive state: read() fills it and leaves state.file pointing into it.
    static std::optional<PeFile> parsed;
    static const DllUnderTest state = read(dllPath(), parsed);
    return state;
}

const DllUnderTest& hostUnderTest() {
    static std::optional<PeFile> parsed;
    static const DllUnderTest state = read(hostPath(), parsed);
    return state;
}

namespace {

void skipOrFail(const DllUnderTest& state) {
    // GTEST_SKIP returns from this function, so the failure below is not recorded as well; host()
    // still goes on to return null.
    if (!state.built && !mustExist()) GTEST_SKIP() << state.problem;
    ADD_FAILURE() << state.problem;
}

}  // namespace

const PeFile* DllFileTest::host() {
    const DllUnderTest& state = hostUnderTest();
    if (!state.file) skipOrFail(state);
    return state.file;
}

void DllFileTest::SetUp() {
    const DllUnderTest& state = dllUnderTest();
    dll_ = state.file;
    if (dll_) return;
    if (!state.built && !mustExist()) GTEST_SKIP() << state.problem;
    FAIL() << state.problem;
}

}  // namespace dllfile
