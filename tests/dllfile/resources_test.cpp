// The resources a host reads from the file: the version block, "SKIN.XML" and the manifest.
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "dll_under_test.h"
#include "pe_resources.h"
#include "version_info.h"

#ifndef CONDUVIA_COMPANY_NAME
#error "CONDUVIA_COMPANY_NAME and CONDUVIA_COPYRIGHT must be the build settings"
#endif

namespace dllfile {
namespace {

constexpr std::uint16_t kEnglishUs = 1033;

// Turns each char into one UTF-16 unit without decoding, so the result is the same text only for
// ASCII.
std::u16string widen(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Copies by length, so NUL bytes inside the data are kept and count in comparisons.
std::string bytesOf(Bytes data) { return std::string(data.span().begin(), data.span().end()); }

class Resources : public DllFileTest {
protected:
    void SetUp() override {
        DllFileTest::SetUp();
        // A skip or fatal failure in the base SetUp() returns only from that function. Without
        // this check dll() would dereference a null pointer.
        if (IsSkipped() || HasFatalFailure()) return;
        std::string error;
        auto resources = readResources(dll(), error);
        ASSERT_TRUE(resources) << error;
        resources_ = std::move(*resources);
    }

    // All resources of that type and name, whatever their language.
    std::vector<const Resource*> find(ResourceName type, ResourceName name) const {
        // The pointers lead into resources_ and become invalid when that vector is replaced, as
        // the host program's test does.
        std::vector<const Resource*> found;
        for (const Resource& resource : resources_)
            if (resource.type == type && resource.name == name) found.push_back(&resource);
        return found;
    }

    // The one version block, decoded; fails the test when there is not exactly one.
    void readVersion(VersionInfo& info) {
        // Only the type is compared, so a second version block under another name or language
        // makes the count wrong too.
        std::vector<const Resource*> blocks;
        for (const Resource& resource : resources_)
            if (resource.type == resourceId(kResourceVersion)) blocks.push_back(&resource);
        // The ASSERT macros return without a value, which is why the result goes out through info.
        // Callers wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with an info that
        // was never filled.
        ASSERT_EQ(blocks.size(), 1u);
        std::string error;
        auto decoded = readVersionInfo(blocks.front()->data, error);
        ASSERT_TRUE(decoded) << error;
        info = std::move(*decoded);
    }

    std::vector<Resource> resources_;
};

TEST_F(Resources, VersionBlockFixedPart) {
    VersionInfo info;
    ASSERT_NO_FATAL_FAILURE(readVersion(info));
    EXPECT_EQ(info.fixed.signature, 0xFEEF04BDu);
    // 1.4.0.1452 packs as MS = 1:4 and LS = 0:1452, i.e. 0x00010004 and 0x000005AC.
    EXPECT_EQ(info.fixed.fileVersionMS, 0x00010004u);
    EXPECT_EQ(info.fixed.fileVersionLS, 0x000005ACu);
    EXPECT_EQ(info.fixed.productVersionMS, 0x00010004u);
    EXPECT_EQ(info.fixed.productVersionLS, 0x000005ACu);
    EXPECT_EQ(info.fixed.fileFlagsMask, 0x3Fu);
    EXPECT_EQ(info.fixed.fileFlags, 0u);
    EXPECT_EQ(info.fixed.fileOS, 0x40004u);
    EXPECT_EQ(info.fixed.fileType, 1u);
    EXPECT_EQ(info.fixed.fileSubtype, 0u);
}

TEST_F(Resources, VersionBlockHasOneStringTableWithItsKeysInOrder) {
    VersionInfo info;
    ASSERT_NO_FATAL_FAILURE(readVersion(info));
    ASSERT_EQ(info.stringTables.size(), 1u);
    // The key is the translation pair in hex: 0400 and 04e4 are the two numbers expected in
    // translations below.
    EXPECT_EQ(info.stringTables[0].key, u"040004e4");
    // Compared as a vector of pairs, so order, duplicates and extra keys matter as well as values.
    // The unpaired quote in Build belongs to the expected value.
    const std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u"FileVersion", u"1.4.0.1452"},
        {u"ProductVersion", u"1.4.0"},
        {u"OriginalFilename", u"conduvia.dll"},
        {u"FileDescription", u"Conduvia Component"},
        {u"ProductName", u"Conduvia"},
        {u"CompanyName", widen(CONDUVIA_COMPANY_NAME)},
        {u"LegalCopyright", widen(CONDUVIA_COPYRIGHT)},
        {u"Build", u"Build \"1452"},
        {u"Timestamp", u"2012-08-02T12:00:00"},
    };
    EXPECT_EQ(info.stringTables[0].strings, expected);
    EXPECT_EQ(info.translations, (std::vector<std::uint16_t>{0x0400, 0x04E4}));
}

TEST_F(Resources, SkinXmlIsExactlyItsSeventeenBytes) {
    auto skins = find(resourceId(kResourceRcData), resourceText(u"SKIN.XML"));
    ASSERT_EQ(skins.size(), 1u);
    EXPECT_EQ(skins[0]->language, kEnglishUs);
    // The line ends count: 6 + 2 + 7 + 2 bytes make the seventeen, so a conversion to bare LF
    // would fail here.
    EXPECT_EQ(bytesOf(skins[0]->data), std::string("<skin>\r\n</skin>\r\n"));
}

TEST_F(Resources, ManifestAsksToRunAsInvokerWithoutUiAccess) {
    // Windows takes 2 as the manifest identifier for a DLL, where a program uses 1.
    auto manifests = find(resourceId(kResourceManifest), resourceId(2));
    ASSERT_EQ(manifests.size(), 1u);
    std::string xml = bytesOf(manifests[0]->data);
    std::size_t start = xml.find("<requestedExecutionLevel");
    ASSERT_NE(start, std::string::npos) << xml;
    // Cuts out the one element up to its closing bracket, so that attributes elsewhere in the
    // manifest cannot satisfy the checks. Inside it their order does not matter.
    std::string element = xml.substr(start, xml.find('>', start) - start);
    EXPECT_NE(element.find("level=\"asInvoker\""), std::string::npos) << element;
    EXPECT_NE(element.find("uiAccess=\"false\""), std::string::npos) << element;
}

// conduvia-host.exe names itself in a version block of its own and carries the module's manifest,
// as resource 1, the identifier a program's manifest takes.
TEST_F(Resources, HostProgramHasAVersionBlockAndTheManifest) {
    // SetUp() has already run for the DLL, so this test needs both files. When the program is
    // lacking, host() has recorded the skip or failure and returning is enough.
    const PeFile* program = host();
    if (!program) return;
    std::string error;
    auto resources = readResources(*program, error);
    ASSERT_TRUE(resources) << error;
    // Replaces the DLL's resources with the program's, so that readVersion() and find() now search
    // the program.
    resources_ = std::move(*resources);
    VersionInfo info;
    ASSERT_NO_FATAL_FAILURE(readVersion(info));
    EXPECT_EQ(info.fixed.fileVersionMS, 0x00010004u);
    EXPECT_EQ(info.fixed.fileVersionLS, 0x000005ACu);
    EXPECT_EQ(info.fixed.fileType, 1u);
    ASSERT_EQ(info.stringTables.size(), 1u);
    // Unlike the DLL's table this one has no Build or Timestamp; either of them appearing would
    // break the equality.
    const std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u"FileVersion", u"1.4.0.1452"},
        {u"ProductVersion", u"1.4.0"},
        {u"OriginalFilename", u"conduvia-host.exe"},
        {u"FileDescription", u"Conduvia stand-in host program"},
        {u"ProductName", u"Conduvia"},
        {u"CompanyName", widen(CONDUVIA_COMPANY_NAME)},
        {u"LegalCopyright", widen(CONDUVIA_COPYRIGHT)},
    };
    EXPECT_EQ(info.stringTables[0].strings, expected);
    auto manifests = find(resourceId(kResourceManifest), resourceId(1));
    ASSERT_EQ(manifests.size(), 1u);
    // Stricter than the DLL's check: the two attributes must stand side by side in this order.
    EXPECT_NE(bytesOf(manifests[0]->data).find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos);
}

}  // namespace
}  // namespace dllfile
