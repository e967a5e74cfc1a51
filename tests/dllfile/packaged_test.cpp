// The DLL as the package ships it: no debug sections, and a debug link to its file in the symbols
// archive. Only for a packaged DLL: CONDUVIA_DLL_PACKAGED set (./build.sh test sets it for the DLL
// it unpacks), with CONDUVIA_DLL_SYMBOLS naming the unpacked debug file; the build folder's DLL
// keeps the runtime's debug sections.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dll_under_test.h"

namespace dllfile {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The checksum that a debug link records: CRC-32 with the reflected polynomial 0xEDB88320.
std::uint32_t crc32(const std::vector<std::uint8_t>& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

class PackagedDll : public DllFileTest {
protected:
    void SetUp() override {
        if (environment("CONDUVIA_DLL_PACKAGED").empty()) GTEST_SKIP() << "not a packaged DLL";
        DllFileTest::SetUp();
    }
};

TEST_F(PackagedDll, CarriesNoDebugSections) {
    for (const Section& section : dll().sections()) {
        EXPECT_NE(section.name.rfind(".debug", 0), 0u) << section.name;
        EXPECT_NE(section.name.rfind(".zdebug", 0), 0u) << section.name;
    }
}

// .gnu_debuglink holds the debug file's name, NUL, padding to four bytes, and its CRC-32.
TEST_F(PackagedDll, LinksItsDebugFileByNameAndChecksum) {
    const Section* link = nullptr;
    for (const Section& section : dll().sections())
        if (section.name == ".gnu_debuglink") link = &section;
    ASSERT_NE(link, nullptr) << "no debug link";
    Bytes content = dll().at(link->virtualAddress, link->virtualSize);
    ASSERT_GE(content.size(), 8u);
    std::string name;
    for (std::size_t i = 0; i < content.size() && content.u8(i); ++i) name += static_cast<char>(content.u8(i));
    EXPECT_EQ(name, "conduvia.dll.debug");
    std::size_t crcAt = (name.size() + 1 + 3) / 4 * 4;
    ASSERT_TRUE(content.has(crcAt, 4));

    const std::string symbols = environment("CONDUVIA_DLL_SYMBOLS");
    if (symbols.empty()) GTEST_SKIP() << "CONDUVIA_DLL_SYMBOLS not set: the checksum is not compared";
    std::ifstream in(symbols, std::ios::binary);
    ASSERT_TRUE(in) << "cannot open " << symbols;
    std::vector<std::uint8_t> debugFile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.u32(crcAt), crc32(debugFile)) << symbols << " is not the debug file of this DLL";

    // And it describes the module's own code, not only the runtime linked into it: its DWARF
    // strings name the module's functions.
    std::string error;
    std::optional<PeFile> debugImage = PeFile::parse(std::move(debugFile), error);
    ASSERT_TRUE(debugImage) << symbols << ": " << error;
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
