// The harness's contract: the built module loads by path, from any folder name given as UTF-8
// text or as a file system path, shows exactly its entry points, and a new load after an unload
// starts from fresh module state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "module_loader.h"
#include "utf8_path.h"

namespace {

namespace fs = std::filesystem;
using conduvia_kit::pathFromUtf8;
using conduvia_kit::utf8FromPath;

TEST(ModuleFile, LoadsTheBuiltModuleWithItsThreeEntryPoints) {
    ModuleFile module;
    ASSERT_TRUE(module.loaded()) << module.path() << ": " << module.error();
    EXPECT_NE(module.initDll(), nullptr);
    EXPECT_NE(module.exitDll(), nullptr);
    EXPECT_NE(module.getPluginFactory(), nullptr);
}

TEST(ModuleFile, MissingFileIsReportedNotLoaded) {
    ModuleFile module(ModuleFile::defaultPath() + ".missing");
    EXPECT_FALSE(module.loaded());
    EXPECT_FALSE(module.error().empty());
    EXPECT_EQ(module.getPluginFactory(), nullptr);
    EXPECT_EQ(module.symbol("InitDll"), nullptr);
#if defined(_WIN32)
    // The code and, after it, the system's sentence for it.
    const std::string code = "LoadLibraryW failed with error 126: ";
    ASSERT_TRUE(module.error().starts_with(code)) << module.error();
    EXPECT_GT(module.error().size(), code.size());
#endif
}

// CONDUVIA_MODULE set to UTF-8 text for the object's lifetime, then as it was (on Windows set
// wide: the narrow environment holds the ANSI code page's text).
class ModuleVariable {
public:
    explicit ModuleVariable(const std::string& value) {
#if defined(_WIN32)
        const wchar_t* before = _wgetenv(kName);
        before_ = before ? std::optional<std::wstring>(before) : std::nullopt;
        _wputenv_s(kName, pathFromUtf8(value).c_str());
#else
        const char* before = std::getenv(kName);
        before_ = before ? std::optional<std::string>(before) : std::nullopt;
        setenv(kName, value.c_str(), 1);
#endif
    }
    ~ModuleVariable() {
#if defined(_WIN32)
        _wputenv_s(kName, before_ ? before_->c_str() : L"");  // an empty value removes it
#else
        before_ ? setenv(kName, before_->c_str(), 1) : unsetenv(kName);
#endif
    }

private:
#if defined(_WIN32)
    static constexpr const wchar_t* kName = L"CONDUVIA_MODULE";
    std::optional<std::wstring> before_;
#else
    static constexpr const char* kName = "CONDUVIA_MODULE";
    std::optional<std::string> before_;
#endif
};

// A copy of the built module in a folder named in three scripts, reached each way a plug-in's
// tests name a module: a UTF-8 std::string, a std::filesystem::path, the variable CONDUVIA_MODULE.
TEST(ModuleFile, LoadsFromAFolderWhoseNameHoldsLatinCyrillicAndCjkLetters) {
    const fs::path folder =
        fs::temp_directory_path() /
        pathFromUtf8("conduvia-module-tests-" + std::to_string(std::random_device{}()) + " Plug-ins ü Жж 音");
    fs::create_directories(folder);
    const fs::path built = pathFromUtf8(ModuleFile::defaultPath());
    const fs::path copy = folder / built.filename();
    fs::copy_file(built, copy);
    const std::string text = utf8FromPath(copy);
    {
        ModuleFile byText(text);
        EXPECT_TRUE(byText.loaded()) << text << ": " << byText.error();
        EXPECT_EQ(byText.path(), text);
    }
    {
        ModuleFile byPath(copy);
        EXPECT_TRUE(byPath.loaded()) << text << ": " << byPath.error();
        EXPECT_EQ(byPath.path(), text);
    }
    {
        const ModuleVariable variable(text);
        ASSERT_EQ(ModuleFile::defaultPath(), text);
        ModuleFile byVariable;
        EXPECT_TRUE(byVariable.loaded()) << text << ": " << byVariable.error();
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

TEST(ModuleFile, InternalNamesAreNotExported) {
    ModuleFile module;
    ASSERT_TRUE(module.loaded()) << module.error();
    for (const char* name :
         {"gModuleInitCount", "_ZN7Korvane16gModuleInitCountE", "gFactoryInstance", "_ZN7Korvane16gFactoryInstanceE"})
        EXPECT_EQ(module.symbol(name), nullptr) << name;
}

// If the first load survived its unload, the second would see InitDll's count of 1 and ExitDll
// would answer true.
TEST(ModuleFile, ReloadStartsFromFreshModuleState) {
    {
        ModuleFile first;
        ASSERT_TRUE(first.loaded()) << first.error();
        ASSERT_TRUE(first.initDll()());
    }
    ModuleFile second;
    ASSERT_TRUE(second.loaded()) << second.error();
    EXPECT_FALSE(second.exitDll()());
    EXPECT_TRUE(second.initDll()());
}

}  // namespace
