// The Windows build of the module, read once per test program.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "pe_file.h"

namespace dllfile {

// CONDUVIA_DLL from the environment, else the Windows build's output fixed at build time.
std::string dllPath();
// The same for conduvia-host.exe: CONDUVIA_HOST_EXE, else the Windows build's.
std::string hostPath();

struct DllUnderTest {
    bool built = false;
    const PeFile* file = nullptr;  // null when not built or not readable as PE
    std::string problem;
};

const DllUnderTest& dllUnderTest();
const DllUnderTest& hostUnderTest();

// Fixture for tests that read the DLL. Without a built DLL they skip, unless CONDUVIA_REQUIRE_DLL
// is set (./build.sh test sets it), in which case they fail.
class DllFileTest : public ::testing::Test {
protected:
    void SetUp() override;
    const PeFile& dll() const { return *dll_; }
    // The Windows build's conduvia-host.exe, under the same rule; fails or skips the test when
    // it is not there (check IsSkipped() and HasFatalFailure() after the call).
    const PeFile* host();

private:
    const PeFile* dll_ = nullptr;
};

}  // namespace dllfile
