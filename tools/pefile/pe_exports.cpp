/*
 * Reads the export directory of a parsed image, reaching all its data by relative virtual address
 * through PeFile. The fixed header gives the counts and the addresses of three arrays. The counts
 * are checked first, then the arrays are fetched whole, so the loops need to check only the values
 * they read. The name and ordinal arrays run in parallel, and an ordinal entry is an index into
 * the address array.
 */
#include "pe_exports.h"

namespace dllfile {

namespace {
constexpr std::uint32_t kExportDirectorySize = 40;
constexpr std::uint32_t kMaxExports = 0x10000;
}  // namespace

std::optional<ExportTable> readExports(const PeFile& file, std::string& error) {
    DataDirectory directory = file.directory(Directory::Export);
    Bytes header = file.at(directory.rva, kExportDirectorySize);
    if (directory.rva == 0 || header.size() == 0) {
        error = "no export directory";
        return std::nullopt;
    }
    ExportTable table;
    table.directory = directory;
    std::optional<std::string> moduleName = file.textAt(header.u32(12));
    table.ordinalBase = header.u32(16);
    table.functionCount = header.u32(20);
    std::uint32_t nameCount = header.u32(24);
    // Ordinals are 16-bit, so larger counts are corrupt; the bound also keeps the sizes below from overflowing.
    if (table.functionCount > kMaxExports || nameCount > kMaxExports) {
        error = "export directory counts are implausible";
        return std::nullopt;
    }
    // PeFile::at gives an empty Bytes when a range leaves its section, so a size mismatch below
    // means a bad address. A count of zero matches the empty result and passes.
    Bytes functions = file.at(header.u32(28), table.functionCount * 4);
    Bytes names = file.at(header.u32(32), nameCount * 4);
    Bytes nameOrdinals = file.at(header.u32(36), nameCount * 2);
    if (!moduleName || functions.size() != table.functionCount * 4u || names.size() != nameCount * 4u ||
        nameOrdinals.size() != nameCount * 2u) {
        error = "export directory points outside the image";
        return std::nullopt;
    }
    table.moduleName = *moduleName;
    for (std::uint32_t i = 0; i < table.functionCount; ++i)
        if (functions.u32(i * 4u) != 0) ++table.exportCount;
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        std::optional<std::string> name = file.textAt(names.u32(i * 4));
        std::uint16_t index = nameOrdinals.u16(i * 2);
        if (!name || index >= table.functionCount) {
            error = "export name " + std::to_string(i) + " is malformed";
            return std::nullopt;
        }
        // The stored index has no base added: with a base of 5, index 2 reads the third address
        // slot and is reported as ordinal 7.
        table.names.push_back({*name, table.ordinalBase + index, functions.u32(index * 4u)});
    }
    return table;
}

}  // namespace dllfile
