// A PE/COFF image read from its file bytes: headers, sections, data directories, and access by
// relative virtual address. Portable; no operating-system loader involved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"

namespace dllfile {

struct Section {
    std::string name;  // long names ("/<offset>") resolved through the string table
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t characteristics = 0;
};

struct DataDirectory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
};

enum class Directory : std::uint32_t {
    Export = 0,
    Import = 1,
    Resource = 2,
    BaseRelocation = 5,
    Debug = 6,
    Tls = 9,
    DelayImport = 13
};

inline constexpr std::uint16_t kMachineAmd64 = 0x8664;
inline constexpr std::uint16_t kOptionalMagicPe32Plus = 0x20B;
inline constexpr std::uint16_t kFileIsDll = 0x2000;
inline constexpr std::uint32_t kSectionExecutable = 0x20000000;
// DllCharacteristics of the optional header: what the loader may do with the image.
inline constexpr std::uint16_t kHighEntropyAddresses = 0x0020;
inline constexpr std::uint16_t kDynamicBase = 0x0040;
inline constexpr std::uint16_t kNoExecuteCompatible = 0x0100;
inline constexpr std::uint16_t kControlFlowGuard = 0x4000;

class PeFile {
public:
    // Parses the headers and the section table. Anything truncated or inconsistent gives
    // nullopt and a reason in error.
    static std::optional<PeFile> parse(std::vector<std::uint8_t> image, std::string& error);
    // The file at a UTF-8 path, read whole and parsed.
    static std::optional<PeFile> load(const std::string& path, std::string& error);

    std::uint16_t machine() const { return machine_; }
    std::uint16_t optionalMagic() const { return optionalMagic_; }
    std::uint16_t characteristics() const { return characteristics_; }
    std::uint16_t dllCharacteristics() const { return dllCharacteristics_; }
    // The COFF symbol table's place and size in the file header; an image without one has both
    // zero, and then no string table (which follows the symbols) either.
    std::uint32_t symbolTableOffset() const { return symbolTableOffset_; }
    std::uint32_t symbolCount() const { return symbolCount_; }

    // The checksum the optional header records, and the one computed from the file's bytes by
    // the standard algorithm: the sum of its 16-bit words with the carries folded back in, the
    // checksum field read as zero, plus the file's length.
    std::uint32_t checksum() const { return checksum_; }
    std::uint32_t computedChecksum() const;
    const std::vector<Section>& sections() const { return sections_; }

    // A zero directory when the image has none.
    DataDirectory directory(Directory which) const;

    // The section whose raw data holds rva, or null.
    const Section* sectionOf(std::uint32_t rva) const;

    // The file bytes of [rva, rva + size); empty unless all of them lie in one section's raw data.
    // They stay valid as long as this object lives.
    Bytes at(std::uint32_t rva, std::uint32_t size) const;

    // The NUL-terminated 8-bit text at rva; nullopt if it runs off its section.
    std::optional<std::string> textAt(std::uint32_t rva) const;

private:
    std::vector<std::uint8_t> image_;
    std::uint16_t machine_ = 0;
    std::uint16_t optionalMagic_ = 0;
    std::uint16_t characteristics_ = 0;
    std::uint16_t dllCharacteristics_ = 0;
    std::uint32_t symbolTableOffset_ = 0;
    std::uint32_t symbolCount_ = 0;
    std::size_t checksumAt_ = 0;
    std::uint32_t checksum_ = 0;
    std::vector<Section> sections_;
    std::vector<DataDirectory> directories_;
};

}  // namespace dllfile
