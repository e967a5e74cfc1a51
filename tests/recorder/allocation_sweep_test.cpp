// Out of memory never ends the session: each allocation the recorder makes, from its load to the
// file's write, is made to fail once in turn, and the plug-in still sees every answer and observer
// call the module itself gives, with clean accounting. Where the failure hit the recording, its
// file says that the recording stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "module_allocations.h"
#include "play.h"

namespace {

using recorder_tests::throughRecorder;

std::string readFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The recorder held loaded by the test, so that its allocations can be armed before the session
// loads it (the session's load then finds it loaded and runs its entry points as a host would).
const void* holdRecorder() {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(CONDUVIA_RECORDER);
    return module ? reinterpret_cast<const void*>(GetProcAddress(module, "GetPluginFactory")) : nullptr;
#else
    void* module = dlopen(CONDUVIA_RECORDER, RTLD_NOW | RTLD_LOCAL);
    return module ? dlsym(module, "GetPluginFactory") : nullptr;
#endif
}

void sweep(std::vector<std::string> (*playSession)(conduvia_kit::SessionSetup)) {
    conduvia_kit::SessionSetup direct;
    direct.modulePath = CONDUVIA_REAL_MODULE;
    const std::vector<std::string> without = playSession(direct);
    ASSERT_GT(without.size(), 8u);

    const void* recorder = holdRecorder();
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(playSession(throughRecorder()), without);  // what the process does once is done now
    ASSERT_TRUE(allocations::arm(recorder));
    const std::vector<std::string> counting = playSession(throughRecorder());
    allocations::disarm();
    const std::uint64_t total = allocations::counted();
    ASSERT_EQ(counting, without);
    ASSERT_GT(total, 50u) << "the recorder's allocations are counted";

    // Every point natively and under wine; a sanitizer build, some thirty times slower, may take
    // every K-th (CONDUVIA_RECORDER_SWEEP_STRIDE, which the native-asan test preset sets).
    std::uint64_t stride = 1;
    if (const char* text = std::getenv("CONDUVIA_RECORDER_SWEEP_STRIDE")) stride = std::max(1, std::atoi(text));
    int stopped = 0;
    for (std::uint64_t failAt = 1; failAt <= total; failAt += stride) {
        std::remove(CONDUVIA_RECORDING);
        ASSERT_TRUE(allocations::arm(recorder, failAt));
        const std::vector<std::string> with = playSession(throughRecorder());
        allocations::disarm();
        EXPECT_EQ(allocations::failed(), 1u) << "allocation " << failAt;
        EXPECT_EQ(with, without) << "allocation " << failAt << " of " << total << " failed";
        const std::string file = readFile(CONDUVIA_RECORDING);
        if (file.find("\"stopped\": \"the recorder ran out of memory\"") != std::string::npos) {
            EXPECT_NE(file.find("\"complete\": false"), std::string::npos);
            ++stopped;
        }
        if (::testing::Test::HasFailure()) break;  // the first failing allocation says enough
    }
    EXPECT_GT(stopped, 0) << "some failures stop the recording, and its file says so";
}

// Both sessions of play.h: the plain one, and the one with calls from inside observer calls.
TEST(RecorderAllocations, EachFailedAllocationLeavesTheSessionAsTheModuleGivesIt) {
    for (auto play : {recorder_tests::playSession, recorder_tests::playNestedSession}) {
        SCOPED_TRACE(play == recorder_tests::playSession ? "plain session" : "nested session");
        sweep(play);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
