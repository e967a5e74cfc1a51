/*
 * Gathers what a module says of itself and what its file holds into one ordered JSON document,
 * then prints that document as a single JSON line or as aligned text. describeModule fills in the
 * load, entry point, factory and class parts, readModuleFile gives the file part, and the print
 * functions work from the result. Absent and null keys therefore carry meaning: without initDll
 * the text ends after the load line, and a null extended or wide prints as "(none)". Away from
 * Windows, a Windows image is read as a file and not loaded.
 */
#include "inspect/inspect.h"

#include <cstdio>

#include <conduvia/factory.h>
#include <nlohmann/json.hpp>

#include "exit_status.h"
#include "inspect/module_file.h"
#include "module_loader.h"
#include "reports/console.h"
#include "reports/report.h"
#include "startup.h"
#include "text.h"
#include "version.h"

namespace conduvia_host {

using namespace Korvane;

namespace {

using Doc = nlohmann::ordered_json;

// The result name is there whatever the factory answers; the other four keys are added together,
// only after kResultOk. printDescriptions relies on that when it takes "vendor" as the sign for
// all of them.
Doc factoryOf(IPluginFactory& factory) {
    FactoryDescription description{};
    const tresult result = factory.fillFactoryDescription(&description);
    Doc doc = {{"result", resultName(result)}};
    if (result != kResultOk) return doc;
    doc["vendor"] = fieldText(description.vendorName);
    doc["url"] = fieldText(description.vendorUrl);
    doc["email"] = fieldText(description.vendorEmail);
    doc["flags"] = description.factoryFlags;
    return doc;
}

// As with the factory, "id" is there only when the plain description succeeded, together with
// cardinality, category and name. The extended and wide descriptions are tried even if the plain
// one failed.
Doc classOf(IPluginFactory& factory, int32 index) {
    ClassDescription plain{};
    const tresult result = factory.fillClassDescription(index, &plain);
    Doc doc = {{"index", index}, {"result", resultName(result)}};
    if (result == kResultOk) {
        doc["id"] = registryForm(plain.classId);
        doc["cardinality"] = plain.classCardinality;
        doc["category"] = fieldText(plain.classCategory);
        doc["name"] = fieldText(plain.className);
    }
    // Null covers both a factory without the interface and one that refuses this index. The key
    // has to exist in either case, since printDescriptions looks it up in a const document, where
    // a missing key is not allowed.
    doc["extended"] = nullptr;
    if (auto factory2 = queryOwned<IPluginFactory2>(&factory, IPluginFactory2_iid)) {
        ClassDescriptionEx ex{};
        if (factory2->fillClassDescriptionEx(index, &ex) == kResultOk)
            doc["extended"] = {{"kindFlags", ex.classKindFlags},
                               {"subcategories", fieldText(ex.classSubcategories)},
                               {"vendor", fieldText(ex.classVendor)},
                               {"version", fieldText(ex.classVersion)},
                               {"standard", fieldText(ex.standardVersion)}};
    }
    doc["wide"] = nullptr;
    if (auto factory3 = queryOwned<IPluginFactory3>(&factory, IPluginFactory3_iid)) {
        ClassDescriptionWide wide{};
        if (factory3->fillClassDescriptionWide(index, &wide) == kResultOk)
            doc["wide"] = {{"name", fieldText(wide.className)},
                           {"category", fieldText(wide.classCategory)},
                           {"vendor", fieldText(wide.classVendor)},
                           {"version", fieldText(wide.classVersion)},
                           {"standard", fieldText(wide.standardVersion)}};
    }
    return doc;
}

// Loads the module through its entry points and reads its descriptions into `doc`.
int describeModule(const std::string& path, Doc& doc) {
    // Declared before startup, so it outlives the callback that holds a reference to it.
    int status = 0;
    // The callback gets the answer to each reported step and writes it straight into doc and
    // status, so the code below does not copy entry point answers itself.
    conduvia_kit::Startup startup(ModuleFile(nativePath(path)), [&](const conduvia_kit::StepAnswer& answer) {
        using conduvia_kit::Step;
        if (answer.step == Step::initDll) doc["initDll"] = answer.succeeded;
        if (answer.step == Step::exitDll) doc["exitDll"] = answer.succeeded;
        // Only a failed GetPluginFactory goes on from here and changes the exit status; a false
        // from InitDll or ExitDll is recorded in the document and leaves the status as it is.
        if (answer.step != Step::getPluginFactory || answer.succeeded) return;
        std::fprintf(stderr, "conduvia-host: GetPluginFactory answered null\n");
        doc["factory"] = nullptr;
        status = static_cast<int>(ExitStatus::misbehaved);
    });
    const ModuleFile& module = *startup.file();
    if (!module.loaded()) {
        std::fprintf(stderr, "conduvia-host: cannot load %s: %s\n", path.c_str(), module.error().c_str());
        // The reason goes into the document as well as to stderr, so the JSON form carries it too.
        doc["load"] = "failed: " + module.error();
        return static_cast<int>(ExitStatus::notLoaded);
    }
    doc["load"] = "entry points InitDll, ExitDll, GetPluginFactory found";
    if (startup.startModule()) {
        IPluginFactory& factory = *startup.factory();
        doc["factory"] = factoryOf(factory);
        // An array from the start, so a factory with no classes gives [] in the JSON and not null.
        Doc classes = Doc::array();
        for (int32 index = 0; index < factory.classCount(); ++index) classes.push_back(classOf(factory, index));
        // Set together with the factory object, which is why printDescriptions may read the
        // classes whenever the factory is an object.
        doc["classes"] = classes;
    }
    // Steps answered in here still pass through the callback into doc and status, so the return
    // has to come after it.
    startup.finish();
    return status;
}

// The text as inside a C string literal, so quotes, line ends and NULs show.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char byte : text) {
        // Plain char may be signed: a UTF-8 byte such as 0xC3 would then be negative, fall under
        // the 0x20 test and be escaped. As unsigned it passes through unchanged, while a tab comes
        // out as \x09 and a backslash is doubled.
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c == 0x7F)
            out += format("\\x%02X", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// One "label  value" line; labels of a record's fields are indented under it.
void field(const std::string& label, const std::string& value) {
    std::printf("%-14s%s\n", label.c_str(), value.c_str());
}

// The value must be a JSON string, as get throws on null or any other type; callers test for null
// first.
std::string quoted(const Doc& text) { return format("\"%s\"", escaped(text.get<std::string>()).c_str()); }

void printDescriptions(const Doc& doc) {
    field("load", doc["load"].get<std::string>());
    // Nothing more to tell when the module was not loaded: the load line already gives the reason.
    if (!doc.contains("initDll")) return;
    field("InitDll", doc["initDll"].get<bool>() ? "true" : "false");
    const Doc& factory = doc["factory"];
    if (factory.is_object()) {
        field("factory", factory["result"].get<std::string>());
        if (factory.contains("vendor")) {
            field("  vendor", quoted(factory["vendor"]));
            field("  url", quoted(factory["url"]));
            field("  email", quoted(factory["email"]));
            field("  flags", format("0x%X", factory["flags"].get<unsigned>()));
        }
        field("classes", format("%zu", doc["classes"].size()));
        for (const auto& entry : doc["classes"]) {
            field(format("class %d", entry["index"].get<int>()), entry["result"].get<std::string>());
            if (entry.contains("id")) {
                field("  id", entry["id"].get<std::string>());
                field("  cardinality", format("%d", entry["cardinality"].get<int>()));
                field("  category", quoted(entry["category"]));
                field("  name", quoted(entry["name"]));
            }
            // The conditional evaluates just the chosen side, so a null entry never reaches the
            // lookups and quoted calls in the format.
            const Doc& ex = entry["extended"];
            field("  extended", ex.is_null() ? "(none)"
                                             : format("kind flags 0x%X, subcategories %s, vendor %s, version %s, "
                                                      "standard %s",
                                                      ex["kindFlags"].get<unsigned>(),
                                                      quoted(ex["subcategories"]).c_str(), quoted(ex["vendor"]).c_str(),
                                                      quoted(ex["version"]).c_str(), quoted(ex["standard"]).c_str()));
            const Doc& wide = entry["wide"];
            field("  wide", wide.is_null() ? "(none)"
                                           : format("name %s, category %s, vendor %s, version %s, standard %s",
                                                    quoted(wide["name"]).c_str(), quoted(wide["category"]).c_str(),
                                                    quoted(wide["vendor"]).c_str(), quoted(wide["version"]).c_str(),
                                                    quoted(wide["standard"]).c_str()));
        }
    }
    // The key is there only if the callback was told of an ExitDll answer.
    if (doc.contains("exitDll")) field("ExitDll", doc["exitDll"].get<bool>() ? "true" : "false");
}

// Exports, imports, resources and version can each hold an "error" in place of their data, so one
// unreadable part need not hide the others. An error at the top means there is no image to
// describe.
void printFile(const Doc& file) {
    if (file.contains("error")) {
        field("file", "not readable as a PE image: " + file["error"].get<std::string>());
        return;
    }
    field("file", format("PE image, machine %s%s", file["machine"].get<std::string>().c_str(),
                         file["dll"].get<bool>() ? ", a DLL" : ""));
    const Doc& exports = file["exports"];
    if (exports.contains("error")) {
        field("exports", "none: " + exports["error"].get<std::string>());
    } else {
        field("exports",
              format("%zu of \"%s\"", exports["names"].size(), exports["module"].get<std::string>().c_str()));
        for (const auto& name : exports["names"])
            std::printf("  %-24s ordinal %u\n", name["name"].get<std::string>().c_str(),
                        name["ordinal"].get<unsigned>());
    }
    const Doc& imports = file["imports"];
    // Readable imports are an array and unreadable ones an object with "error". An empty array is
    // a valid answer and prints as "none".
    if (imports.is_array()) {
        std::string names;
        for (const auto& name : imports) names += (names.empty() ? "" : ", ") + name.get<std::string>();
        field("imports", names.empty() ? "none" : names);
    } else {
        field("imports", "unreadable: " + imports["error"].get<std::string>());
    }
    // Returns before the version and SKIN.XML lines as well: a PE image keeps its version block
    // among its resources, so there is nothing to say of them when those cannot be read.
    if (file["resources"].contains("error") && !file["resources"].is_array()) {
        field("resources", "unreadable: " + file["resources"]["error"].get<std::string>());
        return;
    }
    const Doc& version = file["version"];
    if (version.is_null()) {
        field("version", "none");
    } else if (version.contains("error")) {
        field("version", "unreadable: " + version["error"].get<std::string>());
    } else {
        field("version",
              format("file %s, product %s, flags 0x%X of 0x%X, os 0x%X, type %u.%u",
                     version["fileVersion"].get<std::string>().c_str(),
                     version["productVersion"].get<std::string>().c_str(), version["fileFlags"].get<unsigned>(),
                     version["fileFlagsMask"].get<unsigned>(), version["fileOS"].get<unsigned>(),
                     version["fileType"].get<unsigned>(), version["fileSubtype"].get<unsigned>()));
        // Two levels: each string table's name leads to its own keys and texts. The ordered
        // document keeps both in the order they were added.
        for (const auto& [table, strings] : version["strings"].items()) {
            std::printf("  strings %s\n", table.c_str());
            for (const auto& [key, value] : strings.items())
                std::printf("    %-16s \"%s\"\n", key.c_str(), escaped(value.get<std::string>()).c_str());
        }
    }
    field("resources", format("%zu", file["resources"].size()));
    for (const auto& resource : file["resources"])
        std::printf("  %-9s %-12s language %u, %zu bytes\n", resource["type"].get<std::string>().c_str(),
                    resource["name"].get<std::string>().c_str(), resource["language"].get<unsigned>(),
                    resource["size"].get<std::size_t>());
    // Escaping keeps a text of many lines on one line of output, its line ends showing as \r and
    // \n.
    field("SKIN.XML", file["skin"].is_null() ? "not found" : quoted(file["skin"]));
}

}  // namespace

// Collects first and prints last, so the JSON and text forms come from the same document and
// return the same status.
int inspect(const InspectOptions& options) {
    const std::string& path = options.modulePath;
    Doc doc = {{"event", "inspect"}, {"version", kEventFormatVersion}, {"program", programVersion()}, {"module", path}};
    const bool windowsImage = isWindowsImage(path);
#if defined(_WIN32)
    // Windows tries to load whatever the path names; a file that is no module then ends as a load
    // failure in describeModule.
    const bool loadable = true;
#else
    const bool loadable = !windowsImage;  // a Windows module needs the Windows program to run
#endif
    int status = 0;
    if (loadable) {
        status = describeModule(path, doc);
    } else {
        doc["load"] =
            "not loaded: a Windows module file runs in the Windows program (conduvia-host.exe, "
            "under wine here); what follows is read from the file";
    }
    // Does not depend on the load: on Windows an image that failed to load still gets its file
    // part, which can help to find out why.
    if (windowsImage) doc["file"] = readModuleFile(path);
    // Not loadable implies a Windows image, so the file part exists by the time it is looked up.
    // The order of the test matters: on this non-const document, looking up a missing "file" would
    // add it as null, and the contains test further down would then find it.
    if (!loadable && doc["file"].contains("error")) {
        std::fprintf(stderr, "conduvia-host: cannot read %s: %s\n", path.c_str(),
                     doc["file"]["error"].get<std::string>().c_str());
        // The file was the only source of information here, so failing to read it counts as not
        // loaded. For a loadable module the status from describeModule stands.
        status = static_cast<int>(ExitStatus::notLoaded);
    }
    // Stored before either form is printed, so the JSON line carries the same number the function
    // returns.
    doc["exitStatus"] = status;

    if (options.json) {
        // An indent of -1 keeps the document on one line. The texts come from the module and may
        // not be valid UTF-8, on which dump would throw by default; replace puts U+FFFD in place
        // of the bad bytes.
        std::printf("%s\n", doc.dump(-1, ' ', false, Doc::error_handler_t::replace).c_str());
        return status;
    }
    field("module", path);
    printDescriptions(doc);
    // The note in the other branch is for a module that was loaded and described but is no Windows
    // image; after a failure it is left out, as the error has already been reported.
    if (doc.contains("file")) {
        printFile(doc["file"]);
    } else if (status == 0) {
        field("file",
              "not a Windows module file: the version block and SKIN.XML are in the Windows build's "
              "conduvia.dll");
    }
    return status;
}

}  // namespace conduvia_host
