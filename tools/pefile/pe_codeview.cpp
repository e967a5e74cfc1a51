/*
 * Lists the CodeView entries of a PE image's debug directory and turns a record's GUID into hex
 * text. The directory and its entries' data are both fetched by RVA through PeFile::at, which
 * yields nothing for a range outside a section's file bytes. The text step needs only the record,
 * not the image.
 */
#include "pe_codeview.h"

namespace dllfile {

namespace {
constexpr std::uint32_t kDebugEntrySize = 28;
constexpr std::uint32_t kDebugTypeCodeView = 2;
constexpr std::size_t kRsdsNameAt = 4 + 16 + 4;  // after the signature, the GUID and the age
}  // namespace

std::vector<CodeViewRecord> codeViewRecords(const PeFile& file) {
    std::vector<CodeViewRecord> records;
    const DataDirectory debug = file.directory(Directory::Debug);
    const Bytes entries = file.at(debug.rva, debug.size);
    // PeFile::at gives all the bytes asked for or none, so a differing size means the directory is
    // not wholly inside one section.
    if (entries.size() != debug.size || debug.size % kDebugEntrySize != 0) return records;
    for (std::size_t at = 0; at < entries.size(); at += kDebugEntrySize) {
        if (entries.u32(at + 12) != kDebugTypeCodeView) continue;
        const Bytes data = file.at(entries.u32(at + 20), entries.u32(at + 16));
        CodeViewRecord record;
        if (data.has(0, kRsdsNameAt)) {
            record.signature = data.u32(0);
            for (std::size_t i = 4; i < 20; ++i) record.guid.push_back(data.u8(i));
            record.age = data.u32(20);
            for (std::size_t i = kRsdsNameAt; i < data.size() && data.u8(i); ++i)
                record.pdbName += static_cast<char>(data.u8(i));
        }
        // Data shorter than 24 bytes still adds a record, with its fields left at their defaults.
        records.push_back(record);
    }
    return records;
}

std::string buildId(const CodeViewRecord& record) {
    if (record.guid.size() != 16) return "";
    // A 32-bit, two 16-bit fields stored little-endian, then eight bytes in order.
    static constexpr std::size_t kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // Stored bytes 78 56 34 12 come out first, as 12345678.
    for (std::size_t index : kOrder) {
        text += kDigits[record.guid[index] >> 4];
        text += kDigits[record.guid[index] & 0xF];
    }
    return text;
}

}  // namespace dllfile
