/*
 * Holds a whole PE image in memory and answers questions about it by RVA. Loading reads the file
 * and hands the bytes to parse, which checks the headers, directory list and section table in file
 * order and gives up with a reason at the first that does not fit. The later lookups rest on those
 * checks: they find the section that holds an RVA, then slice its bytes from the image. Directory
 * entries are kept as stored, and their ranges are tested only when looked up.
 */
#include "pe_file.h"

#include <fstream>
#include <iterator>

#include "utf8_path.h"

namespace dllfile {

namespace {
constexpr std::size_t kDosNewHeaderOffset = 0x3C;
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::uint16_t kOptionalMagicPe32 = 0x10B;
constexpr std::size_t kChecksumAt = 64;
}  // namespace

std::optional<PeFile> PeFile::parse(std::vector<std::uint8_t> image, std::string& error) {
    PeFile file;
    file.image_ = std::move(image);
    // Made after the move, because the view points into the buffer that file now owns.
    Bytes bytes(file.image_);

    if (!bytes.has(0, kDosNewHeaderOffset + 4) || bytes.u16(0) != 0x5A4D) {
        error = "no MZ header";
        return std::nullopt;
    }
    std::size_t pe = bytes.u32(kDosNewHeaderOffset);
    if (!bytes.has(pe, 4 + kCoffHeaderSize) || bytes.u32(pe) != 0x00004550) {
        error = "no PE signature where the MZ header points";
        return std::nullopt;
    }
    std::size_t coff = pe + 4;
    file.machine_ = bytes.u16(coff);
    std::size_t sectionCount = bytes.u16(coff + 2);
    std::size_t optionalSize = bytes.u16(coff + 16);
    file.characteristics_ = bytes.u16(coff + 18);
    file.symbolTableOffset_ = bytes.u32(coff + 8);
    file.symbolCount_ = bytes.u32(coff + 12);

    std::size_t optional = coff + kCoffHeaderSize;
    // Reads through this slice cannot leave the size the COFF header declares; a size running past
    // the file gives an empty slice, caught by the next check.
    Bytes header = bytes.slice(optional, optionalSize);
    if (!header.has(0, 2)) {
        error = "optional header truncated";
        return std::nullopt;
    }
    file.optionalMagic_ = header.u16(0);
    // PE32+ keeps four stack and heap sizes in 8 bytes instead of 4, which puts the directory
    // count 16 bytes later.
    std::size_t countAt = 0;
    if (file.optionalMagic_ == kOptionalMagicPe32Plus)
        countAt = 108;
    else if (file.optionalMagic_ == kOptionalMagicPe32)
        countAt = 92;
    else {
        error = "unknown optional header magic";
        return std::nullopt;
    }
    // This also covers the checksum at 64 and the characteristics at 70, since both lie before
    // either count.
    if (!header.has(countAt, 4)) {
        error = "optional header truncated";
        return std::nullopt;
    }
    // Counted from the start of the file, not of the header, because computedChecksum walks the
    // whole image.
    file.checksumAt_ = optional + kChecksumAt;  // the same place in both kinds of header
    file.checksum_ = header.u32(kChecksumAt);
    file.dllCharacteristics_ = header.u16(70);  // the same place in both kinds of header
    std::size_t directoryCount = header.u32(countAt);
    // With 16 directories a PE32+ header needs 108 + 4 + 128 = 240 bytes.
    if (!header.has(countAt + 4, directoryCount * 8)) {
        error = "data directories run past the optional header";
        return std::nullopt;
    }
    for (std::size_t i = 0; i < directoryCount; ++i) {
        std::size_t at = countAt + 4 + i * 8;
        file.directories_.push_back({header.u32(at), header.u32(at + 4)});
    }

    // Section names longer than eight bytes are "/<offset>" into the string table, which follows
    // the COFF symbol table (18 bytes a symbol); a stripped image keeps the string table alone.
    std::size_t strings = std::size_t{bytes.u32(coff + 8)} + std::size_t{bytes.u32(coff + 12)} * 18;
    // Falls back to the name as stored when it is no "/<digits>" form, there is no symbol table
    // offset, or the text has no ending zero. "/4" is the first string, as the table opens with
    // its own 4-byte length.
    auto longName = [&](const std::string& name) -> std::string {
        if (name.size() < 2 || name[0] != '/' || bytes.u32(coff + 8) == 0) return name;
        std::size_t offset = 0;
        for (std::size_t c = 1; c < name.size(); ++c) {
            if (name[c] < '0' || name[c] > '9') return name;
            offset = offset * 10 + static_cast<std::size_t>(name[c] - '0');
        }
        std::string resolved;
        for (std::size_t at = strings + offset; bytes.has(at, 1); ++at) {
            if (bytes.u8(at) == 0) return resolved;
            resolved += static_cast<char>(bytes.u8(at));
        }
        return name;
    };

    // The declared size places the section table, even when the directories end earlier.
    std::size_t table = optional + optionalSize;
    if (!bytes.has(table, sectionCount * kSectionHeaderSize)) {
        error = "section table truncated";
        return std::nullopt;
    }
    for (std::size_t i = 0; i < sectionCount; ++i) {
        std::size_t at = table + i * kSectionHeaderSize;
        Section section;
        // A name of exactly eight bytes has no ending zero, so the count must stop the loop too.
        for (std::size_t c = 0; c < 8 && bytes.u8(at + c); ++c) section.name += static_cast<char>(bytes.u8(at + c));
        section.name = longName(section.name);
        section.virtualSize = bytes.u32(at + 8);
        section.virtualAddress = bytes.u32(at + 12);
        section.rawSize = bytes.u32(at + 16);
        section.rawOffset = bytes.u32(at + 20);
        section.characteristics = bytes.u32(at + 36);
        // PeFile::at relies on this: every section kept has its raw bytes wholly inside the image.
        if (!bytes.has(section.rawOffset, section.rawSize)) {
            error = "section " + section.name + " runs past the end of the file";
            return std::nullopt;
        }
        file.sections_.push_back(std::move(section));
    }
    return file;
}

std::optional<PeFile> PeFile::load(const std::string& path, std::string& error) {
    std::ifstream in(conduvia_kit::pathFromUtf8(path), std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(std::move(image), error);
}

// Adds the image up as 16-bit words, folding carries back in, then adds the file size. The stored
// checksum is left out, since it cannot be part of its own sum.
std::uint32_t PeFile::computedChecksum() const {
    Bytes bytes(image_);
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < bytes.size(); at += 2) {
        if (at == checksumAt_ || at == checksumAt_ + 2) continue;
        sum += bytes.has(at, 2) ? bytes.u16(at) : bytes.u8(at);  // an odd last byte, padded with zero
        // Folding at each step keeps the sum within 16 bits: 0xFFFF + 2 = 0x10001 becomes 2.
        sum = (sum & 0xFFFFu) + (sum >> 16);
    }
    return sum + static_cast<std::uint32_t>(bytes.size());
}

// An index past the image's own directory count gives a default entry, not an error.
DataDirectory PeFile::directory(Directory which) const {
    auto index = static_cast<std::size_t>(which);
    return index < directories_.size() ? directories_[index] : DataDirectory{};
}

// Goes by raw size, so the zero-filled tail a loader adds belongs to no section. With address
// 0x1000 and raw size 0x200, 0x11FF is found and 0x1200 is not. The pointer refers into sections_
// and must not outlive it.
const Section* PeFile::sectionOf(std::uint32_t rva) const {
    for (const Section& section : sections_)
        if (rva >= section.virtualAddress && rva - section.virtualAddress < section.rawSize) return &section;
    return nullptr;
}

// All or nothing: in that same section, 0x20 bytes at 0x11F0 would end at 0x1210, so the result is
// empty. The view borrows from image_.
Bytes PeFile::at(std::uint32_t rva, std::uint32_t size) const {
    const Section* section = sectionOf(rva);
    if (!section) return {};
    Bytes raw = Bytes(image_).slice(section->rawOffset, section->rawSize);
    return raw.slice(rva - section->virtualAddress, size);
}

// An empty string means a zero byte at rva itself; nullopt means no section holds it, or its raw
// bytes end before a zero.
std::optional<std::string> PeFile::textAt(std::uint32_t rva) const {
    const Section* section = sectionOf(rva);
    if (!section) return std::nullopt;
    std::uint32_t offset = rva - section->virtualAddress;
    Bytes rest = at(rva, section->rawSize - offset);
    std::string text;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest.u8(i) == 0) return text;
        text += static_cast<char>(rest.u8(i));
    }
    return std::nullopt;
}

}  // namespace dllfile
