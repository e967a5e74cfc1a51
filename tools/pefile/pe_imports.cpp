/*
 * Collects DLL names from the import directory and then from the delay-import directory into one
 * list. Both are arrays of descriptors ended by an all-zero one, so a single walk serves them,
 * given the descriptor size and the position of the name's address. A DLL found in both is listed
 * twice.
 */
#include "pe_imports.h"

namespace dllfile {

namespace {

// Walks a zero-terminated array of fixed-size descriptors, reading each one's name field.
bool readNames(const PeFile& file, DataDirectory directory, std::uint32_t descriptorSize, std::uint32_t nameAt,
               std::vector<std::string>& names, std::string& error) {
    // An absent directory is a success that adds nothing, so an image without imports gives an
    // empty list and not an error.
    if (directory.rva == 0) return true;
    for (std::uint32_t rva = directory.rva;; rva += descriptorSize) {
        Bytes descriptor = file.at(rva, descriptorSize);
        if (descriptor.size() == 0) {
            error = "import descriptors run off their section";
            return false;
        }
        bool terminator = true;
        for (std::size_t i = 0; i < descriptor.size(); ++i) terminator = terminator && descriptor.u8(i) == 0;
        if (terminator) return true;
        std::optional<std::string> name = file.textAt(descriptor.u32(nameAt));
        if (!name) {
            error = "import descriptor with a bad name";
            return false;
        }
        names.push_back(*name);
    }
}

}  // namespace

std::optional<std::vector<std::string>> readImportedDlls(const PeFile& file, std::string& error) {
    std::vector<std::string> names;
    if (!readNames(file, file.directory(Directory::Import), 20, 12, names, error)) return std::nullopt;
    if (!readNames(file, file.directory(Directory::DelayImport), 32, 4, names, error)) return std::nullopt;
    return names;
}

}  // namespace dllfile
