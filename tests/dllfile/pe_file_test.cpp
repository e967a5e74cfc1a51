// The reader itself: it must accept a well-formed image and reject damaged headers with a
// reason, without reading outside the file (the sanitizer build checks the latter).
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "pe_exports.h"
#include "pe_file.h"
#include "pe_resources.h"

namespace dllfile {
namespace {

// The PE header directly follows the 64-byte DOS header. The signature and COFF header take 4 + 20
// bytes, which puts the optional header at 88.
constexpr std::size_t kPeAt = 64;
constexpr std::size_t kOptionalAt = kPeAt + 24;
// The fixed PE32+ part is 112 bytes, followed by 16 data directories of 8 bytes: 240 in all. The
// section table therefore starts at 88 + 240 = 328.
constexpr std::size_t kOptionalSize = 112 + 16 * 8;
constexpr std::size_t kSectionTableAt = kOptionalAt + kOptionalSize;

// Writes little-endian, low byte first, whatever the machine running the test: 0x5A4D becomes the
// bytes 4D 5A, "MZ". The caller must keep at + 1 inside the image, as nothing here checks it.
void put16(std::vector<std::uint8_t>& image, std::size_t at, std::uint16_t value) {
    image[at] = static_cast<std::uint8_t>(value);
    image[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t value) {
    put16(image, at, static_cast<std::uint16_t>(value));
    put16(image, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// A minimal 64-bit DLL image: headers, one section ".text" at RVA 0x1000, file offset 0x200.
std::vector<std::uint8_t> minimalImage() {
    // The 0x400 bytes are half headers, half section data. The one section header ends at 328 + 40
    // = 368, below the data at 0x200, and fields not set below stay zero.
    std::vector<std::uint8_t> image(0x400, 0);
    put16(image, 0, 0x5A4D);
    put32(image, 0x3C, kPeAt);
    put32(image, kPeAt, 0x00004550);
    put16(image, kPeAt + 4, kMachineAmd64);
    put16(image, kPeAt + 6, 1);
    put16(image, kPeAt + 20, kOptionalSize);
    put16(image, kPeAt + 22, kFileIsDll | 0x22);
    put16(image, kOptionalAt, kOptionalMagicPe32Plus);
    // Sixteen directories are declared but their entries stay zero, so the image has neither
    // exports nor resources.
    put32(image, kOptionalAt + 108, 16);
    std::memcpy(&image[kSectionTableAt], ".text", 5);
    // The virtual size, 0x10, is deliberately smaller than the raw size, 0x200, set below; the
    // lookups in the first test depend on that difference.
    put32(image, kSectionTableAt + 8, 0x10);
    put32(image, kSectionTableAt + 12, 0x1000);
    put32(image, kSectionTableAt + 16, 0x200);
    put32(image, kSectionTableAt + 20, 0x200);
    put32(image, kSectionTableAt + 36, 0x60000020);
    std::memcpy(&image[0x200], "text\0", 5);
    return image;
}

TEST(PeFile, ReadsAWellFormedImage) {
    std::string error;
    auto file = PeFile::parse(minimalImage(), error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->machine(), kMachineAmd64);
    ASSERT_EQ(file->sections().size(), 1u);
    EXPECT_EQ(file->sections()[0].name, ".text");
    EXPECT_EQ(file->sectionOf(0x1000), &file->sections()[0]);
    // The section reaches to 0x1000 + 0x200, its raw size, with the end excluded; by its virtual
    // size it would already end at 0x1010.
    EXPECT_EQ(file->sectionOf(0x1200), nullptr);
    EXPECT_EQ(file->at(0x1000, 0x200).size(), 0x200u);
    // 0x11FF + 2 is one byte too far, and the whole range is refused rather than shortened to the
    // one byte that exists.
    EXPECT_EQ(file->at(0x11FF, 2).size(), 0u) << "a range past the section's raw data";
    EXPECT_EQ(file->textAt(0x1000), "text");
    EXPECT_EQ(file->textAt(0x1100), "");
    // Both directory entries are zero, so these calls must report failure instead of an empty
    // table.
    EXPECT_FALSE(readExports(*file, error));
    EXPECT_FALSE(readResources(*file, error));
}

// A long section name is "/<offset>" into the string table after the COFF symbols (here none);
// a name that leads nowhere stays as it is written.
TEST(PeFile, ResolvesLongSectionNamesThroughTheStringTable) {
    // With no symbols, the string table starts right at the symbol table offset. Offsets in names
    // count from there and include its first four bytes, so the first string is at 4.
    constexpr std::size_t kStringsAt = 0x300;
    const struct {
        const char* written;
        std::uint32_t symbolTable;
        const char* read;
    } cases[] = {
        {"/4", kStringsAt, ".gnu_debuglink"},
        {"/20", kStringsAt, ".debug_info"},
        {"/4", 0, "/4"},
        {"/4x", kStringsAt, "/4x"},
        {"/9999999", kStringsAt, "/9999999"},
        {"/252", kStringsAt, "/252"},  // runs to the end of the file without a NUL
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> image = minimalImage();
        // Clears all eight bytes of ".text" first, as a shorter name would keep its tail.
        // "/9999999" fills the field and leaves no room for a NUL.
        std::memset(&image[kSectionTableAt], 0, 8);
        std::memcpy(&image[kSectionTableAt], c.written, std::strlen(c.written));
        put32(image, kPeAt + 12, c.symbolTable);
        std::memcpy(&image[kStringsAt + 4], ".gnu_debuglink", 15);
        // The first string takes 14 characters and a NUL, bytes 4 to 18, so 20 is free for the
        // second.
        std::memcpy(&image[kStringsAt + 20], ".debug_info", 12);
        // Fills the last four bytes, 0x3FC to 0x3FF, leaving no terminator before the end of the
        // image.
        std::memset(&image[kStringsAt + 252], 'x', image.size() - kStringsAt - 252);
        std::string error;
        auto file = PeFile::parse(std::move(image), error);
        ASSERT_TRUE(file) << c.written << ": " << error;
        EXPECT_EQ(file->sections()[0].name, c.read) << c.written;
    }
}

// The image checksum: 16-bit words summed with the carries folded back in, the field itself read
// as zero, plus the length; an odd last byte counts as a word padded with zero. The expected
// values come from cmake/pe_checksum.py, which writes the shipped images' checksums.
TEST(PeFile, ComputesTheImageChecksum) {
    const struct {
        const char* image;
        std::function<void(std::vector<std::uint8_t>&)> apply;
        std::uint32_t expected;
    } cases[] = {
        {"as built", [](auto&) {}, 0x8895},
        {"a value in the checksum field", [](auto& image) { put32(image, kOptionalAt + 64, 0xFFFFFFFF); }, 0x8895},
        {"an odd byte appended", [](auto& image) { image.push_back(7); }, 0x889D},
        {"carries out of the low 16 bits",
         [](auto& image) {
             put16(image, 0x300, 0xFFFF);
             put16(image, 0x302, 0x8000);
         },
         0x896},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> image = minimalImage();
        c.apply(image);
        std::string error;
        auto file = PeFile::parse(std::move(image), error);
        ASSERT_TRUE(file) << c.image << ": " << error;
        EXPECT_EQ(file->computedChecksum(), c.expected) << c.image;
    }
    std::string error;
    auto file = PeFile::parse(minimalImage(), error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->checksum(), 0u);
}

TEST(PeFile, RejectsDamagedHeaders) {
    // Each reason is a fragment of the expected message. The offset 0xFFFFFFF0 also covers
    // wrapping: adding 24 to it in 32 bits would give 8, which lies inside the file.
    const struct {
        const char* damage;
        std::function<void(std::vector<std::uint8_t>&)> apply;
        const char* reason;
    } cases[] = {
        {"empty file", [](auto& image) { image.clear(); }, "no MZ header"},
        {"no MZ", [](auto& image) { image[0] = 'X'; }, "no MZ header"},
        {"new header offset past the end", [](auto& image) { put32(image, 0x3C, 0xFFFFFFF0); }, "no PE signature"},
        {"wrong PE signature", [](auto& image) { image[kPeAt + 1] = 'X'; }, "no PE signature"},
        {"unknown optional magic", [](auto& image) { put16(image, kOptionalAt, 0x1234); },
         "unknown optional header magic"},
        {"too many directories", [](auto& image) { put32(image, kOptionalAt + 108, 0x10000000); }, "data directories"},
        {"too many sections", [](auto& image) { put16(image, kPeAt + 6, 0xFFFF); }, "section table truncated"},
        {"section past the end", [](auto& image) { put32(image, kSectionTableAt + 16, 0x10000); }, "past the end"},
        {"cut inside the section table", [](auto& image) { image.resize(kSectionTableAt + 20); },
         "section table truncated"},
    };
    for (const auto& c : cases) {
        // A fresh image for each case keeps one damage from hiding behind another.
        std::vector<std::uint8_t> image = minimalImage();
        c.apply(image);
        std::string error;
        EXPECT_FALSE(PeFile::parse(std::move(image), error)) << c.damage;
        // Checking the reason shows that the intended check refused the image, not an earlier one.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.damage << ": " << error;
    }
}

}  // namespace
}  // namespace dllfile
