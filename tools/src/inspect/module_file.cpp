/*
 * Turns the bytes of a Windows module file into one ordered JSON object. readModuleFile loads the
 * image, then asks the PE reader for exports, imports and resources in turn. A part that fails
 * becomes an "error" object under its own key, while a failed load makes the whole answer an
 * error. One walk over the resources fills the resource table and also picks out the version block
 * and the skin text.
 */
#include "inspect/module_file.h"

#include <fstream>

#include "pe_exports.h"
#include "pe_file.h"
#include "pe_imports.h"
#include "pe_resources.h"
#include "text.h"
#include "utf8_path.h"
#include "version_info.h"

namespace conduvia_host {

namespace {

using Json = nlohmann::ordered_json;

// UTF-16 as UTF-8, keeping a NUL inside the text so that it shows.
std::string utf8(const std::u16string& text) {
    std::string out;
    std::size_t start = 0;
    // Runs one past the last character so that the end of the text closes the final run just as a
    // NUL does: "a", NUL, "b" is converted as two runs with the NUL put back between them.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'\0') continue;
        out += narrow(reinterpret_cast<const Korvane::char16*>(text.data() + start), i - start);
        if (i < text.size()) out += '\0';
        start = i + 1;
    }
    return out;
}

std::string versionText(std::uint32_t high, std::uint32_t low) {
    return format("%u.%u.%u.%u", high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
}

std::string typeName(const dllfile::ResourceName& type) {
    // Only a numeric type can have one of these names; text types and other numbers drop through
    // to describe.
    if (!type.isText) {
        switch (type.id) {
            case dllfile::kResourceRcData:
                return "RCDATA";
            case dllfile::kResourceVersion:
                return "VERSION";
            case dllfile::kResourceManifest:
                return "MANIFEST";
            default:
                break;
        }
    }
    return dllfile::describe(type);
}

Json versionOf(const dllfile::Resource& resource) {
    std::string error;
    const auto version = dllfile::readVersionInfo(resource.data, error);
    if (!version) return {{"error", error}};
    const auto& fixed = version->fixed;
    Json strings = Json::object();
    for (const auto& table : version->stringTables) {
        Json values = Json::object();
        // Assigning by key means that a key repeated within a table keeps its last value.
        for (const auto& [key, value] : table.strings) values[utf8(key)] = utf8(value);
        strings[utf8(table.key)] = values;
    }
    return {{"fileVersion", versionText(fixed.fileVersionMS, fixed.fileVersionLS)},
            {"productVersion", versionText(fixed.productVersionMS, fixed.productVersionLS)},
            {"fileFlags", fixed.fileFlags},
            {"fileFlagsMask", fixed.fileFlagsMask},
            {"fileOS", fixed.fileOS},
            {"fileType", fixed.fileType},
            {"fileSubtype", fixed.fileSubtype},
            {"translations", version->translations},
            {"strings", strings}};
}

}  // namespace

bool isWindowsImage(const std::string& path) {
    std::ifstream in(conduvia_kit::pathFromUtf8(path), std::ios::binary);
    char magic[2] = {};
    // A file that cannot be opened or holds fewer than two bytes fails the read, so the answer is
    // false rather than an error.
    return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

Json readModuleFile(const std::string& path) {
    std::string error;
    const auto file = dllfile::PeFile::load(path, error);
    if (!file) return {{"error", error}};
    Json read = {{"machine", file->machine() == dllfile::kMachineAmd64 ? "x86-64" : format("0x%04X", file->machine())},
                 {"dll", (file->characteristics() & dllfile::kFileIsDll) != 0}};

    if (const auto exports = dllfile::readExports(*file, error)) {
        Json names = Json::array();
        for (const auto& name : exports->names) names.push_back({{"name", name.name}, {"ordinal", name.ordinal}});
        read["exports"] = {{"module", exports->moduleName}, {"names", names}};
    } else {
        read["exports"] = {{"error", error}};
    }
    if (const auto imports = dllfile::readImportedDlls(*file, error))
        read["imports"] = *imports;
    else
        read["imports"] = {{"error", error}};

    const auto resources = dllfile::readResources(*file, error);
    if (!resources) {
        read["resources"] = {{"error", error}};
        // On this early return the keys "version" and "skin" are absent; when the resources are
        // readable but hold neither, both are present as null.
        return read;
    }
    Json table = Json::array();
    Json version;
    Json skin;
    for (const auto& resource : *resources) {
        table.push_back({{"type", typeName(resource.type)},
                         {"name", dllfile::describe(resource.name)},
                         {"language", resource.language},
                         {"size", resource.data.size()}});
        // The null test keeps the first version resource. One that cannot be parsed gives an error
        // object, which is not null, so a later version resource does not replace it.
        if (resource.type == dllfile::resourceId(dllfile::kResourceVersion) && version.is_null())
            version = versionOf(resource);
        if (resource.type == dllfile::resourceId(dllfile::kResourceRcData) &&
            resource.name == dllfile::resourceText(u"SKIN.XML") && skin.is_null()) {
            // The skin's bytes go into the string as they are, with no change of encoding.
            const auto bytes = resource.data.span();
            skin = std::string(bytes.begin(), bytes.end());
        }
    }
    read["version"] = version;
    read["resources"] = table;
    read["skin"] = skin;
    return read;
}

}  // namespace conduvia_host
