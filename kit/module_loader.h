// Loads a module file by path and resolves its entry points, as a host does. The module stays
// loaded for the object's lifetime; moving transfers it. Not thread-safe. Paths as text are UTF-8
// (utf8_path.h), on Windows too.
#pragma once

#include <concepts>
#include <filesystem>
#include <string>

#include <conduvia/factory.h>

#include "utf8_path.h"

// The module's three entry points, however the program reached them: from a loaded file, or
// linked in with the module's sources.
struct EntryPoints {
    Korvane::InitDllProc initDll = nullptr;
    Korvane::ExitDllProc exitDll = nullptr;
    Korvane::GetPluginFactoryProc getPluginFactory = nullptr;
};

class ModuleFile {
public:
    // The built module: the environment variable CONDUVIA_MODULE if set, else the path fixed at
    // build time. A path without a folder is taken beside the running program (the installed kit
    // fixes only the file name).
    static std::string defaultPath();

    // Loads the module (dlopen with RTLD_NOW | RTLD_LOCAL, or LoadLibraryW of the UTF-8 path
    // widened). A file that cannot be loaded, or lacks one of the three entry points, leaves the
    // object not loaded(), with error(): dlerror's text, or the Windows error's number and message.
    explicit ModuleFile(std::string path = defaultPath());
    // The same for a file system path; path() is then its UTF-8 form. Only a std::filesystem::path
    // binds here: a narrow text converted to one on the way would not be read as UTF-8 on Windows.
    template <typename Path>
    requires std::same_as<Path, std::filesystem::path>
    explicit ModuleFile(const Path& path) : ModuleFile(conduvia_kit::utf8FromPath(path)) {}
    ~ModuleFile();

    ModuleFile(ModuleFile&& other) noexcept;
    ModuleFile& operator=(ModuleFile&& other) noexcept;
    ModuleFile(const ModuleFile&) = delete;
    ModuleFile& operator=(const ModuleFile&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }    // UTF-8
    const std::string& error() const { return error_; }  // UTF-8

    // Null when not loaded.
    Korvane::InitDllProc initDll() const { return initDll_; }
    Korvane::ExitDllProc exitDll() const { return exitDll_; }
    Korvane::GetPluginFactoryProc getPluginFactory() const { return getPluginFactory_; }
    EntryPoints entryPoints() const { return {initDll_, exitDll_, getPluginFactory_}; }

    // Any exported symbol by name; null when absent or not loaded.
    void* symbol(const char* name) const;

    // Unloads now (dlclose / FreeLibrary); afterwards the entry points are null. Idempotent.
    void unload();

private:
    void load();

    std::string path_;
    std::string error_;
    void* handle_ = nullptr;
    Korvane::InitDllProc initDll_ = nullptr;
    Korvane::ExitDllProc exitDll_ = nullptr;
    Korvane::GetPluginFactoryProc getPluginFactory_ = nullptr;
};
