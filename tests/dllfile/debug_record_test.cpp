// What conduvia.dll and conduvia-host.exe tell a Windows debugger and the loader: the CodeView
// record that names the PDB (a debugger looks the name up on its symbol path and matches it by
// GUID and age), and the protections the loader applies to their memory.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dll_under_test.h"
#include "pe_codeview.h"

namespace dllfile {
namespace {

struct Binary {
    const PeFile* file;
    std::string pdbName;
};

class BothBinaries : public DllFileTest {
protected:
    // The module and the host program, each with the name its PDB must have; none when the host
    // program is missing (the test has then failed or skipped).
    std::vector<Binary> binaries() {
        const PeFile* program = host();
        if (!program) return {};
        return {{&dll(), "conduvia.pdb"}, {program, "conduvia-host.pdb"}};
    }
};

// By file name alone: a folder of the build machine would mean nothing on the vendor's, and
// would differ between two builds of the same commit.
TEST_F(BothBinaries, NameTheirPdbByFileNameAlone) {
    for (const Binary& binary : binaries()) {
        SCOPED_TRACE(binary.pdbName);
        const std::vector<CodeViewRecord> records = codeViewRecords(*binary.file);
        ASSERT_EQ(records.size(), 1u) << "one CodeView entry in the debug directory";
        const CodeViewRecord& record = records.front();
        EXPECT_EQ(record.signature, kRsds);
        EXPECT_EQ(record.pdbName, binary.pdbName);
        EXPECT_GE(record.age, 1u);
        EXPECT_NE(record.guid, std::vector<std::uint8_t>(16, 0)) << "a GUID of zeros matches any PDB";
    }
}

// Address-space layout randomisation needs the relocations as well as the flag; high-entropy
// addresses use the whole 64-bit space; data pages are not executable. (The toolchain offers no
// control-flow guard for this target: see docs/release.md.)
TEST_F(BothBinaries, LoadAtARandomHighAddressWithDataNotExecutable) {
    for (const Binary& binary : binaries()) {
        SCOPED_TRACE(binary.pdbName);
        const PeFile* file = binary.file;
        const std::uint16_t flags = file->dllCharacteristics();
        EXPECT_TRUE(flags & kDynamicBase) << "no address randomisation";
        EXPECT_TRUE(flags & kHighEntropyAddresses) << "no high-entropy addresses";
        EXPECT_TRUE(flags & kNoExecuteCompatible) << "data pages executable";
        EXPECT_NE(file->directory(Directory::BaseRelocation).size, 0u) << "no relocations: the image cannot move";
    }
}

}  // namespace
}  // namespace dllfile
