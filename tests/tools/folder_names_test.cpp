// Paths as users have them: the module, the mixer, the script and the report in a folder whose name
// holds Latin, Cyrillic and CJK letters, all found and written by that name (on Windows none of it
// fits the ANSI code page); and a module that will not load is reported with the system's reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host_program.h"
#include "utf8_path.h"

namespace {

namespace fs = std::filesystem;
using conduvia_kit::pathFromUtf8;
using conduvia_kit::utf8FromPath;

// The scratch folder's "Plug-ins ü Жж 音", made once.
fs::path folderOfManyScripts() {
    const fs::path folder = scratchFolder() / pathFromUtf8("Plug-ins ü Жж 音");
    fs::create_directories(folder);
    return folder;
}

// Writes text to a new file of the folder and returns its UTF-8 path.
std::string writeIn(const fs::path& folder, const std::string& name, const std::string& text) {
    const fs::path file = folder / pathFromUtf8(name);
    std::ofstream(file, std::ios::binary) << text;
    return utf8FromPath(file);
}

TEST(FolderNames, ModuleMixerScriptAndReportAreFoundByTheirNames) {
    const fs::path folder = folderOfManyScripts();
    const fs::path built = pathFromUtf8(modulePath());
    fs::copy_file(built, folder / built.filename(), fs::copy_options::overwrite_existing);
    const std::string module = utf8FromPath(folder / built.filename());
    // A channel name of its own shows that this mixer, not the built-in one, was read; the expect
    // step that this script was.
    const std::string mixer =
        writeIn(folder, "mixer.json",
                R"({"channels": [{"name": "Kanal ü Жж 音"}], "plugin": {"channel": "Kanal ü Жж 音", "slot": 0}})");
    const std::string script =
        writeIn(folder, "script.json",
                R"({"tick": 10, "steps": [{"at": 0, "do": "set", "param": "volume", "value": 0.25},
                                          {"at": 0, "do": "expect", "param": "volume", "value": 0.25}]})");
    const std::string report = utf8FromPath(folder / "report.html");

    const Finished run = runHost({"run", module, "--mixer", mixer, "--script", script, "--report", report, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto lines = jsonLines(run.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().value("module", ""), module);  // the path printed as it was given
    EXPECT_NE(run.out.find("\"channel\",\"name\":\"Kanal ü Жж 音\""), std::string::npos);
    EXPECT_EQ(lines.back().value("expectations", -1), 1);
    EXPECT_EQ(lines.back().value("failedExpectations", -1), 0);
    EXPECT_TRUE(readFile(report).starts_with("<!DOCTYPE html>\n"));

    // inspect loads the module, and a Windows module it also reads as a file.
    const Finished inspected = runHost({"inspect", module, "--json"});
    ASSERT_EQ(inspected.status, 0) << inspected.err;
    const auto doc = nlohmann::json::parse(inspected.out);
    EXPECT_EQ(doc.value("load", ""), "entry points InitDll, ExitDll, GetPluginFactory found");
#if defined(_WIN32)
    ASSERT_TRUE(doc.contains("file"));
    EXPECT_FALSE(doc["file"].contains("error")) << doc["file"].dump();
    EXPECT_TRUE(doc["file"].value("dll", false));
#endif
}

TEST(FolderNames, AModuleThatDoesNotLoadIsReportedWithTheSystemsReason) {
    const std::string missing = utf8FromPath(folderOfManyScripts() / "missing-module.bin");
    const Finished run = runHost({"run", missing});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("cannot load " + missing + ": "), std::string::npos) << run.err;
#if defined(_WIN32)
    // The code and the system's sentence for it: "error 126: <text>".
    const std::size_t code = run.err.find("LoadLibraryW failed with error 126: ");
    ASSERT_NE(code, std::string::npos) << run.err;
    EXPECT_GT(run.err.find('\n', code), code + std::string("LoadLibraryW failed with error 126: ").size()) << run.err;
#endif
}

}  // namespace
