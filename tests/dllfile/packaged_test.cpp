// conduvia.dll and conduvia-host.exe as the package ships them: a valid image checksum, no debug
// sections, no COFF symbol or string table (and so no debug link, whose section name would need
// one), and a .debug file in the symbols archive that carries the same build ID and describes
// the module's own code. Only for packaged binaries: CONDUVIA_DLL_PACKAGED set (./build.sh test
// sets it for the files it unpacks), with CONDUVIA_DLL_SYMBOLS naming the unpacked debug file of
// the DLL; the build folder's files keep the runtime's debug sections and a zero checksum.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dll_under_test.h"
#include "pe_codeview.h"

namespace dllfile {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

class Packaged : public DllFileTest {
protected:
    void SetUp() override {
        if (environment("CONDUVIA_DLL_PACKAGED").empty()) GTEST_SKIP() << "not a packaged DLL";
        DllFileTest::SetUp();
    }
    // Both shipped images with their names; none when the host program is missing (the test has
    // then failed).
    std::vector<std::pair<const char*, const PeFile*>> images() {
        const PeFile* program = host();
        if (!program) return {};
        return {{"conduvia.dll", &dll()}, {"conduvia-host.exe", program}};
    }
};

// Recomputed from the bytes, so a stale checksum (written before a later change) fails as a zero does.
TEST_F(Packaged, CarryAValidChecksum) {
    for (const auto& [name, image] : images()) {
        EXPECT_NE(image->checksum(), 0u) << name;
        EXPECT_EQ(image->checksum(), image->computedChecksum()) << name;
    }
}

TEST_F(Packaged, CarryNoDebugSectionsNorCoffSymbolsOrStrings) {
    for (const auto& [name, image] : images()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(image->symbolTableOffset(), 0u) << "a COFF symbol or string table";
        EXPECT_EQ(image->symbolCount(), 0u);
        for (const Section& section : image->sections()) {
            EXPECT_NE(section.name.rfind(".debug", 0), 0u) << section.name;
            EXPECT_NE(section.name.rfind(".zdebug", 0), 0u) << section.name;
            EXPECT_LE(section.name.size(), 8u) << section.name << " needs the string table";
        }
    }
}

// gdb finds the .debug file by the build ID of the CodeView record (docs/release.md), so the
// file must carry the DLL's record; and it describes the module's own code, not only the runtime
// linked into it: its DWARF strings name the module's functions.
TEST_F(Packaged, DebugFileCarriesTheBuildIdAndTheModulesFunctions) {
    const std::string symbols = environment("CONDUVIA_DLL_SYMBOLS");
    ASSERT_FALSE(symbols.empty()) << "CONDUVIA_DLL_SYMBOLS names no debug file";
    std::string error;
    std::optional<PeFile> debugImage = PeFile::load(symbols, error);
    ASSERT_TRUE(debugImage) << symbols << ": " << error;

    const std::vector<CodeViewRecord> dllRecords = codeViewRecords(dll());
    const std::vector<CodeViewRecord> debugRecords = codeViewRecords(*debugImage);
    ASSERT_EQ(dllRecords.size(), 1u);
    ASSERT_EQ(debugRecords.size(), 1u) << symbols;
    EXPECT_FALSE(buildId(dllRecords.front()).empty());
    EXPECT_EQ(buildId(debugRecords.front()), buildId(dllRecords.front()))
        << symbols << " is not the debug file of this DLL";

    std::string strings;
    for (const Section& section : debugImage->sections()) {
        if (section.name != ".debug_str") continue;
        Bytes text = debugImage->at(section.virtualAddress, section.virtualSize);
        strings.assign(text.span().begin(), text.span().end());
    }
    ASSERT_FALSE(strings.empty()) << symbols << " has no .debug_str";
    for (const char* function : {"acquireChannel", "queryInterface", "GetPluginFactory"})
        EXPECT_NE(strings.find(std::string(function) + '\0'), std::string::npos)
            << symbols << " does not name " << function;
}

}  // namespace
}  // namespace dllfile
