/*
 * Flattens the resource tree of an image into a list of its leaves. readResources views the
 * section's file data from the start of the tree, and TreeReader descends through it with one loop
 * per level. Positions of directories, names and data entries are offsets in the tree, while the
 * data itself is given by an image address and resolved through PeFile. The first failure ends the
 * walk, with its reason left in the caller's error string.
 */
#include "pe_resources.h"

namespace dllfile {

namespace {

constexpr std::uint32_t kDirectoryHeaderSize = 16;
constexpr std::uint32_t kEntrySize = 8;
constexpr std::uint32_t kDataEntrySize = 16;
constexpr std::uint32_t kHighBit = 0x80000000;

struct Entry {
    ResourceName name;
    std::uint32_t target;  // offset in the section; kHighBit set: a subdirectory
};

// Keeps references to the file and the error string, so it must not outlive them; readResources
// uses it only as a temporary.
class TreeReader {
public:
    TreeReader(const PeFile& file, Bytes tree, std::string& error) : file_(file), tree_(tree), error_(error) {}

    // Type, name and language levels; every language entry is a data leaf.
    bool walk(std::vector<Resource>& out) {
        // The depth is fixed by these nested loops and not by recursion, so a subdirectory that
        // points back to an earlier one cannot make the walk endless.
        std::vector<Entry> types;
        if (!entries(0, types)) return false;
        for (const Entry& type : types) {
            std::vector<Entry> names;
            if (!subdirectory(type, names)) return false;
            for (const Entry& name : names) {
                std::vector<Entry> languages;
                if (!subdirectory(name, languages)) return false;
                for (const Entry& language : languages) {
                    if (language.target & kHighBit) return fail("resource tree deeper than three levels");
                    if (language.name.isText) return fail("resource language given as text");
                    Resource resource{type.name, name.name, language.name.id, 0, {}};
                    if (!leaf(language.target, resource)) return false;
                    out.push_back(std::move(resource));
                }
            }
        }
        return true;
    }

private:
    bool entries(std::uint32_t directory, std::vector<Entry>& out) {
        if (!tree_.has(directory, kDirectoryHeaderSize)) return fail("resource directory outside the tree");
        // The two counts, of entries named by text and of entries named by number, cover one
        // contiguous array. Their sum is at most 131070, so the multiplication by 8 below stays
        // within 32 bits.
        std::uint32_t count = std::uint32_t{tree_.u16(directory + 12)} + tree_.u16(directory + 14);
        std::uint32_t first = directory + kDirectoryHeaderSize;
        if (!tree_.has(first, count * kEntrySize)) return fail("resource entries outside the tree");
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t at = first + i * kEntrySize;
            Entry entry{{}, tree_.u32(at + 4)};
            if (!name(tree_.u32(at), entry.name)) return false;
            out.push_back(std::move(entry));
        }
        return true;
    }

    bool leaf(std::uint32_t offset, Resource& resource) {
        if (!tree_.has(offset, kDataEntrySize)) return fail("resource data entry outside the tree");
        resource.data = file_.at(tree_.u32(offset), tree_.u32(offset + 4));
        resource.codePage = tree_.u32(offset + 8);
        // A bad range comes back from at as empty, which this comparison detects; a leaf of size
        // zero passes with empty data.
        if (resource.data.size() != tree_.u32(offset + 4)) return fail("resource data outside the image");
        return true;
    }

    bool fail(const char* reason) {
        error_ = reason;
        return false;
    }

    bool subdirectory(const Entry& entry, std::vector<Entry>& out) {
        // The high bit is only a mark and is removed to get the offset: 0x80000018 means the
        // directory at 0x18.
        if (!(entry.target & kHighBit)) return fail("resource data where a subdirectory belongs");
        return entries(entry.target & ~kHighBit, out);
    }

    // With the high bit clear, the low 16 bits are the number. With it set, the other bits are the
    // offset of a 16-bit length, followed by that many UTF-16 units; no terminator is expected.
    bool name(std::uint32_t field, ResourceName& out) {
        if (!(field & kHighBit)) {
            out = resourceId(static_cast<std::uint16_t>(field));
            return true;
        }
        std::uint32_t at = field & ~kHighBit;
        if (!tree_.has(at, 2)) return fail("resource name outside the tree");
        std::uint32_t length = tree_.u16(at);
        if (!tree_.has(at + 2, length * 2)) return fail("resource name outside the tree");
        std::u16string text;
        for (std::uint32_t i = 0; i < length; ++i) text += static_cast<char16_t>(tree_.u16(at + 2 + i * 2));
        out = resourceText(std::move(text));
        return true;
    }

    const PeFile& file_;
    Bytes tree_;
    std::string& error_;
};

}  // namespace

std::optional<std::vector<Resource>> readResources(const PeFile& file, std::string& error) {
    DataDirectory directory = file.directory(Directory::Resource);
    const Section* section = directory.rva ? file.sectionOf(directory.rva) : nullptr;
    if (!section) {
        error = "no resource directory";
        return std::nullopt;
    }
    // Offsets inside the tree are relative to its start and may reach anywhere in its section.
    Bytes tree = file.at(directory.rva, section->rawSize - (directory.rva - section->virtualAddress));
    std::vector<Resource> resources;
    if (!TreeReader(file, tree, error).walk(resources)) return std::nullopt;
    return resources;
}

// The number 16 gives #16, while a text is put in quotes. Each UTF-16 unit outside ASCII becomes
// one question mark, so a surrogate pair shows as two and different names can give the same
// result.
std::string describe(const ResourceName& name) {
    if (!name.isText) return std::string(1, '#').append(std::to_string(name.id));
    std::string text;
    for (char16_t c : name.text) text += c < 0x80 ? static_cast<char>(c) : '?';
    return "\"" + text + "\"";
}

}  // namespace dllfile
