// The DLLs a PE image imports from, directly or delay-loaded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pe_file.h"

namespace dllfile {

// Names as the image spells them, in directory order; nullopt with a reason when malformed.
std::optional<std::vector<std::string>> readImportedDlls(const PeFile& file, std::string& error);

}  // namespace dllfile
