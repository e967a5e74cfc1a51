/*
 * Opens a shared library, looks up three exported functions in it and closes it again, with one
 * set of platform helpers for Windows and one for systems with dlopen. The constructor runs load,
 * which goes through openModule and then entryPoint; the destructor and move assignment go through
 * unload. A non-null handle_ is what marks the object as loaded, and the entry pointers are valid
 * only while it is set. InitDll and ExitDll are looked up but not called here, so the caller has
 * to run them, ExitDll before unload.
 */
#include "module_loader.h"

#include <cstdlib>
#include <utility>

#if defined(_WIN32)
#include <windows.h>

#include <cwctype>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#ifndef CONDUVIA_MODULE_PATH
#error "CONDUVIA_MODULE_PATH must name the built module file"
#endif

namespace {

#if defined(_WIN32)
std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    // The first call only measures. Passing the explicit size keeps the terminator out of the
    // count, so a two-byte "é" gives length 1.
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr, nullptr);
    return text;
}

std::string programFolder() {
    std::wstring buffer(32768, L'\0');
    // The result is 0 on failure, which empties the buffer, finds no slash and so returns an empty
    // folder.
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    size_t slash = buffer.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string() : narrow(buffer.substr(0, slash + 1));
}

// The system's sentence for an error code, without its line end; empty when it has none.
std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;  // LocalAlloc'd by FormatMessageW, released here
    // With ALLOCATE_BUFFER the function stores a pointer through this argument, hence the cast of
    // &text. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are supplied for
    // them.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text, length);
    LocalFree(text);
    while (!message.empty() && std::iswspace(message.back())) message.pop_back();
    return narrow(message);
}

void* openModule(const std::string& path, std::string& error) {
    HMODULE module = LoadLibraryW(widen(path).c_str());
    if (module) return reinterpret_cast<void*>(module);
    // Read before the error text is built, since later system calls may overwrite the code.
    const DWORD code = GetLastError();
    error = "LoadLibraryW failed with error " + std::to_string(code);
    if (const std::string message = systemMessage(code); !message.empty()) error += ": " + message;
    return nullptr;
}

// The variable's value as UTF-8; _wgetenv, since getenv hands it over in the local code page.
std::string environmentVariable(const char* name) {
    const wchar_t* value = _wgetenv(widen(name).c_str());
    return value ? narrow(value) : std::string();
}

void* findSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void closeModule(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
std::string programFolder() {
    std::string buffer(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0) return {};
    // readlink writes no terminator, so its result is the only record of where the path ends.
    buffer.resize(static_cast<size_t>(length));
    size_t slash = buffer.find_last_of('/');
    return slash == std::string::npos ? std::string() : buffer.substr(0, slash + 1);
}

void* openModule(const std::string& path, std::string& error) {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the module's symbols from resolving those of libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) error = dlerror();
    return handle;
}

void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }

void closeModule(void* handle) { dlclose(handle); }

std::string environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : std::string();
}
#endif

// Entry points are plain functions; the cast from the loader's data pointer is the documented way.
template <typename Proc>
Proc entryPoint(void* handle, const char* name) {
    return reinterpret_cast<Proc>(findSymbol(handle, name));
}

}  // namespace

std::string ModuleFile::defaultPath() {
    // An empty variable counts as unset. An override is returned as it stands, without the folder
    // step below.
    if (std::string overridden = environmentVariable("CONDUVIA_MODULE"); !overridden.empty()) return overridden;
    std::string path = CONDUVIA_MODULE_PATH;
#if defined(_WIN32)
    // The colon counts too, because a path like "D:mod.dll" already names a drive and must not get
    // a folder in front.
    if (path.find_first_of("\\/:") == std::string::npos) path = programFolder() + path;
#else
    // dlopen searches the library path for a name without a slash. With the program in /opt/kit/,
    // "mod.so" becomes "/opt/kit/mod.so", while "lib/mod.so" stays relative to the working
    // directory.
    if (path.find('/') == std::string::npos) path = programFolder() + path;
#endif
    return path;
}

ModuleFile::ModuleFile(std::string path) : path_(std::move(path)) { load(); }

ModuleFile::~ModuleFile() { unload(); }

// Nulling the source's handle leaves one owner, so the source's destructor closes nothing.
ModuleFile::ModuleFile(ModuleFile&& other) noexcept
    : path_(std::move(other.path_)),
      error_(std::move(other.error_)),
      handle_(std::exchange(other.handle_, nullptr)),
      initDll_(std::exchange(other.initDll_, nullptr)),
      exitDll_(std::exchange(other.exitDll_, nullptr)),
      getPluginFactory_(std::exchange(other.getPluginFactory_, nullptr)) {}

ModuleFile& ModuleFile::operator=(ModuleFile&& other) noexcept {
    // Without this check, self-assignment would unload the module it is meant to keep.
    if (this == &other) return *this;
    unload();
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
    handle_ = std::exchange(other.handle_, nullptr);
    initDll_ = std::exchange(other.initDll_, nullptr);
    exitDll_ = std::exchange(other.exitDll_, nullptr);
    getPluginFactory_ = std::exchange(other.getPluginFactory_, nullptr);
    return *this;
}

void ModuleFile::load() {
    handle_ = openModule(path_, error_);
    if (!handle_) return;
    initDll_ = entryPoint<Korvane::InitDllProc>(handle_, "InitDll");
    exitDll_ = entryPoint<Korvane::ExitDllProc>(handle_, "ExitDll");
    getPluginFactory_ = entryPoint<Korvane::GetPluginFactoryProc>(handle_, "GetPluginFactory");
    if (initDll_ && exitDll_ && getPluginFactory_) return;
    error_ = path_ + " lacks one of the entry points InitDll, ExitDll, GetPluginFactory";
    unload();
}

// The null test matters: glibc's dlsym takes a null handle as RTLD_DEFAULT and would search the
// whole program.
void* ModuleFile::symbol(const char* name) const { return handle_ ? findSymbol(handle_, name) : nullptr; }

void ModuleFile::unload() {
    initDll_ = nullptr;
    exitDll_ = nullptr;
    getPluginFactory_ = nullptr;
    if (!handle_) return;
    // The system counts opens per library, so another ModuleFile on the same file keeps it mapped.
    closeModule(std::exchange(handle_, nullptr));
}
