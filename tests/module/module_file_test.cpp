// The harness's contract: the built module loads by path, shows exactly its entry points, and a
// new load after an unload starts from fresh module state.
#include <gtest/gtest.h>

#include "module_loader.h"

namespace {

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
