// The recorder module's three entry points. It is put in the real module's place and loads the
// real one from beside itself (conduvia-real.dll / conduvia-real.so, or the path in
// CONDUVIA_RECORDER_MODULE); the recording goes to CONDUVIA_RECORD (default
// conduvia-recording.json in the current folder; "{n}" in it numbers the recordings), at most CONDUVIA_RECORD_LIMIT
// bytes of steps (default 16 MiB). A module that cannot be loaded makes InitDll answer false, as a broken module would;
// a recording that cannot be written leaves the session as it was. Guarded by tests/recorder.
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "wrappers.h"

#if defined(_WIN32)
#define RECORDER_EXPORT
#else
#define RECORDER_EXPORT __attribute__((visibility("default")))
#endif

extern "C" RECORDER_EXPORT bool InitDll();
extern "C" RECORDER_EXPORT bool ExitDll();
extern "C" RECORDER_EXPORT Korvane::IPluginFactory* GetPluginFactory();

namespace conduvia_recorder {

void forgetHostWrappers();
void forgetModuleWrappers();

namespace {

#if defined(_WIN32)
using PathChar = wchar_t;
constexpr const wchar_t* kRealName = L"conduvia-real.dll";
constexpr std::size_t kPathSize = 32768;
#else
using PathChar = char;
constexpr const char* kRealName = "conduvia-real.so";
constexpr std::size_t kPathSize = 4096;
#endif
constexpr std::size_t kDefaultLimit = 16u << 20;

struct RealModule {
    void* handle = nullptr;
    InitDllProc initDll = nullptr;
    ExitDllProc exitDll = nullptr;
    GetPluginFactoryProc getPluginFactory = nullptr;
};

RealModule gReal;
// The real module's path, found without allocating: a module that can be loaded is loaded however
// little memory is left.
PathChar gRealPath[kPathSize];
Recording* gRecording = nullptr;
bool gWrappingStopped = false;
int gInits = 0;

std::size_t length(const PathChar* text) { return std::char_traits<PathChar>::length(text); }

// Appends text to gRealPath at at; false when it does not fit.
bool appendPath(std::size_t& at, const PathChar* text, std::size_t size) {
    if (at + size + 1 > kPathSize) return false;
    std::memcpy(gRealPath + at, text, size * sizeof(PathChar));
    at += size;
    gRealPath[at] = 0;
    return true;
}

// The folder part of a module's path, slash included.
std::size_t folderLength(const PathChar* path, std::size_t size) {
    while (size > 0 && path[size - 1] != '/' && path[size - 1] != '\\') --size;
    return size;
}

#if defined(_WIN32)
std::wstring wide(const std::string& text) {
    std::wstring out(text.size() + 1, L'\0');
    out.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), static_cast<int>(out.size()))));
    if (!out.empty()) out.pop_back();
    return out;
}

std::string narrow(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

std::string environment(const char* name) {
    const wchar_t* value = _wgetenv(wide(name).c_str());
    return value ? narrow(value) : "";
}

const wchar_t* namedModule() { return _wgetenv(L"CONDUVIA_RECORDER_MODULE"); }

bool ownFolder(std::size_t& at) {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&InitDll), &self);
    static wchar_t path[kPathSize];
    const DWORD size = GetModuleFileNameW(self, path, kPathSize);
    if (size == 0 || size >= kPathSize) return false;
    return appendPath(at, path, folderLength(path, size));
}

void* openModule(const wchar_t* path) { return LoadLibraryW(path); }
std::string pathText(const wchar_t* path) { return narrow(path); }
bool fileExists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }
void* symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeModule(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

const char* namedModule() { return std::getenv("CONDUVIA_RECORDER_MODULE"); }

bool ownFolder(std::size_t& at) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&InitDll), &info) || !info.dli_fname) return true;
    return appendPath(at, info.dli_fname, folderLength(info.dli_fname, length(info.dli_fname)));
}

void* openModule(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
std::string pathText(const char* path) { return path; }
bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
void* symbol(void* handle, const char* name) { return dlsym(handle, name); }
void closeModule(void* handle) { dlclose(handle); }
#endif

bool loadReal() {
    std::size_t at = 0;
    gRealPath[0] = 0;
    const PathChar* named = namedModule();
    const bool found = named && *named ? appendPath(at, named, length(named))
                                       : ownFolder(at) && appendPath(at, kRealName, length(kRealName));
    if (!found) return false;
    void* handle = openModule(gRealPath);
    if (!handle) return false;
    gReal.handle = handle;
    gReal.initDll = reinterpret_cast<InitDllProc>(symbol(handle, "InitDll"));
    gReal.exitDll = reinterpret_cast<ExitDllProc>(symbol(handle, "ExitDll"));
    gReal.getPluginFactory = reinterpret_cast<GetPluginFactoryProc>(symbol(handle, "GetPluginFactory"));
    if (gReal.initDll && gReal.exitDll && gReal.getPluginFactory) return true;
    closeModule(handle);
    gReal = {};
    return false;
}

void makeRecording() {
    std::string path = environment("CONDUVIA_RECORD");
    if (path.empty()) path = "conduvia-recording.json";
    // "{n}": the first number from 1 whose file is not there yet, so that a program that loads the
    // module once per case (a test) keeps one recording a load.
    if (const std::size_t at = path.find("{n}"); at != std::string::npos) {
        for (int n = 1;; ++n) {
            std::string numbered = path;
            numbered.replace(at, 3, std::to_string(n));
            if (!fileExists(numbered)) {
                path = numbered;
                break;
            }
        }
    }
    std::size_t limit = kDefaultLimit;
    const std::string limitText = environment("CONDUVIA_RECORD_LIMIT");
    if (!limitText.empty()) limit = static_cast<std::size_t>(std::strtoull(limitText.c_str(), nullptr, 10));
    const std::string real = pathText(gRealPath);
    const std::size_t slash = real.find_last_of("\\/");
    gRecording = new Recording(path, limit, slash == std::string::npos ? real : real.substr(slash + 1));
}

// No room for the recording: the session goes on without one (and without a file).
void startRecording() noexcept {
    try {
        makeRecording();
    } catch (...) {
        gRecording = nullptr;
    }
}

// The real module's version and build, from its class description, for the recording's header.
void describeReal(IPluginFactory* factory) {
    void* out = nullptr;
    if (!gRecording || !factory || factory->queryInterface(IPluginFactory2_iid, &out) < kResultOk || !out) return;
    auto* second = static_cast<IPluginFactory2*>(out);
    ClassDescriptionEx description{};
    if (second->fillClassDescriptionEx(0, &description) >= kResultOk) {
        description.classVersion[sizeof description.classVersion - 1] = '\0';
        note([&](Recording& rec) { rec.describeModule(description.classVersion); });
    }
    second->release();
}

}  // namespace

Recording* recording() { return gRecording && !gRecording->stopped() ? gRecording : nullptr; }

bool& wrappingStopped() { return gWrappingStopped; }

void forgetWrappers() {
    forgetHostWrappers();
    forgetModuleWrappers();
    gWrappingStopped = false;
}

}  // namespace conduvia_recorder

using namespace conduvia_recorder;

extern "C" RECORDER_EXPORT bool InitDll() {
    if (gInits == 0) {
        if (!loadReal()) return false;
        startRecording();
    }
    ++gInits;
    return gReal.initDll();
}

extern "C" RECORDER_EXPORT bool ExitDll() {
    if (gInits == 0) return false;
    const bool answer = gReal.exitDll();
    if (--gInits != 0) return answer;
    // The file first, so that it exists whatever the real module's unload does.
    if (gRecording) gRecording->write();
    closeModule(gReal.handle);  // its static destruction gives back the host context it held
    gReal = {};
    if (gRecording) gRecording->close();
    delete gRecording;
    gRecording = nullptr;
    forgetWrappers();
    return answer;
}

extern "C" RECORDER_EXPORT IPluginFactory* GetPluginFactory() {
    if (gInits == 0 || !gReal.getPluginFactory) return nullptr;
    IPluginFactory* real = gReal.getPluginFactory();
    describeReal(real);
    return wrapFactory(real);
}
