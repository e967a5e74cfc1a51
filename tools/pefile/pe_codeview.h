// The CodeView records of a PE image's debug directory: the PDB a Windows debugger looks for (by
// name, matched by GUID and age), and the build ID gdb derives from the same GUID.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe_file.h"

namespace dllfile {

inline constexpr std::uint32_t kRsds = 0x53445352;  // "RSDS", a PDB 7.0 record

struct CodeViewRecord {
    std::uint32_t signature = 0;
    std::vector<std::uint8_t> guid;  // the 16 bytes as stored; empty when the record is too short
    std::uint32_t age = 0;
    std::string pdbName;
};

// One entry per CodeView entry of the debug directory; none when the directory is malformed.
std::vector<CodeViewRecord> codeViewRecords(const PeFile& file);

// The GUID as text, lower-case hex without dashes, its first three fields in their numeric order:
// the build ID under which gdb looks for .build-id/<2 digits>/<the rest>.debug.
std::string buildId(const CodeViewRecord& record);

}  // namespace dllfile
