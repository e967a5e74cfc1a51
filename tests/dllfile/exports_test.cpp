// The file's identity and what it exports: a 64-bit DLL naming itself conduvia.dll, without a
// TLS directory, with exactly the three entry points at their fixed ordinals.
#include <vector>

#include <gtest/gtest.h>

#include "dll_under_test.h"
#include "pe_exports.h"

namespace dllfile {
namespace {

using DllFile = DllFileTest;

TEST_F(DllFile, IsA64BitDll) {
    EXPECT_EQ(dll().machine(), kMachineAmd64);
    EXPECT_EQ(dll().optionalMagic(), kOptionalMagicPe32Plus);
    EXPECT_TRUE(dll().characteristics() & kFileIsDll);
}

// The module has no thread-local data, and no TLS callbacks run for it on every thread's start and
// end (source/platform/no_tls_directory.cpp).
TEST_F(DllFile, HasNoTlsDirectory) {
    const DataDirectory tls = dll().directory(Directory::Tls);
    EXPECT_EQ(tls.rva, 0u);
    EXPECT_EQ(tls.size, 0u);
    for (const Section& section : dll().sections()) EXPECT_NE(section.name, ".tls");
}

TEST_F(DllFile, ExportsTheThreeEntryPointsAtTheirOrdinals) {
    std::string error;
    std::optional<ExportTable> exports = readExports(dll(), error);
    ASSERT_TRUE(exports) << error;
    EXPECT_EQ(exports->moduleName, "conduvia.dll");
    // Some linkers start the address table at ordinal 0 and leave that slot empty.
    EXPECT_EQ(exports->exportCount, 3u) << "an export without a name is there";

    struct Expected {
        const char* name;
        std::uint32_t ordinal;
    };
    const std::vector<Expected> expected = {{"ExitDll", 1}, {"GetPluginFactory", 2}, {"InitDll", 3}};
    ASSERT_EQ(exports->names.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ExportedName& found = exports->names[i];
        EXPECT_EQ(found.name, expected[i].name);
        EXPECT_EQ(found.ordinal, expected[i].ordinal) << found.name;
        // Code, not a forwarder string inside the export directory.
        const Section* section = dll().sectionOf(found.rva);
        ASSERT_NE(section, nullptr) << found.name;
        EXPECT_TRUE(section->characteristics & kSectionExecutable) << found.name << " points into " << section->name;
    }
}

}  // namespace
}  // namespace dllfile
