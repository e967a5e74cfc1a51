// The export directory of a PE image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe_file.h"

namespace dllfile {

struct ExportedName {
    std::string name;
    std::uint32_t ordinal = 0;  // biased by the directory's base, as a linker's .def file states it
    std::uint32_t rva = 0;      // inside the export directory when the export is forwarded
};

struct ExportTable {
    std::string moduleName;
    std::uint32_t ordinalBase = 0;
    std::uint32_t functionCount = 0;  // address-table slots, named or not
    std::uint32_t exportCount = 0;    // the slots that hold an address: an empty slot exports nothing
    std::vector<ExportedName> names;  // in the directory's (sorted) name order
    DataDirectory directory;
};

// nullopt with a reason when the image has no export directory or it is malformed.
std::optional<ExportTable> readExports(const PeFile& file, std::string& error);

}  // namespace dllfile
