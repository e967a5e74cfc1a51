// The Windows build of the module, read once per test program.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "pe_file.h"

namespace dllfile {

// CONDUVIA_DLL from the environment, else the Windows build's output fixed at build time.
std::string dllPath();

struct DllUnderTest {
    bool built = false;
    const PeFile* file = nullptr;  // null when not built or not readable as PE
    std::string problem;
};

const DllUnderTest& dllUnderTest();

// Fixture for tests that read the DLL. Without a built DLL they skip, unless CONDUVIA_REQUIRE_DLL
// is set (./build.sh test sets it), in which case they fail.
class DllFileTest : public ::testing::Test {
protected:
    void SetUp() override;
    const PeFile& dll() const { return *dll_; }

private:
    const PeFile* dll_ = nullptr;
};

}  // namespace dllfile
