// The recorder module's three entry points. It is put in the real module's place and loads the
// real one from beside itself (conduvia-real.dll / conduvia-real.so, or the path in
// CONDUVIA_RECORDER_MODULE); the recording goes to CONDUVIA_RECORD (default
// conduvia-recording.json in the current folder; "{n}" in it numbers the recordings), at most CONDUVIA_RECORD_LIMIT
// bytes of steps (default 16 MiB). A module that cannot be loaded makes InitDll answer false, as a broken module would;
// a recording that cannot be written leaves the session as it was. Guarded by tests/recorder.
#include <cstdlib>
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
constexpr const char* kRealName = "conduvia-real.dll";
#else
constexpr const char* kRealName = "conduvia-real.so";
#endif
constexpr std::size_t kDefaultLimit = 16u << 20;

struct RealModule {
    void* handle = nullptr;
    InitDllProc initDll = nullptr;
    ExitDllProc exitDll = nullptr;
    GetPluginFactoryProc getPluginFactory = nullptr;
    std::string path;
};

RealModule gReal;
Recording* gRecording = nullptr;
int gInits = 0;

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

std::string ownFolder() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&InitDll), &self);
    wchar_t path[32768];
    const DWORD size = GetModuleFileNameW(self, path, 32768);
    std::string text = narrow(std::wstring(path, size).c_str());
    const std::size_t slash = text.find_last_of("\\/");
    return slash == std::string::npos ? "" : text.substr(0, slash + 1);
}

void* openModule(const std::string& path) { return LoadLibraryW(wide(path).c_str()); }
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

std::string ownFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&InitDll), &info) || !info.dli_fname) return "";
    const std::string text = info.dli_fname;
    const std::size_t slash = text.find_last_of('/');
    return slash == std::string::npos ? "" : text.substr(0, slash + 1);
}

void* openModule(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
void* symbol(void* handle, const char* name) { return dlsym(handle, name); }
void closeModule(void* handle) { dlclose(handle); }
#endif

bool loadReal() {
    std::string path = environment("CONDUVIA_RECORDER_MODULE");
    if (path.empty()) path = ownFolder() + kRealName;
    void* handle = openModule(path);
    if (!handle) return false;
    gReal.handle = handle;
    gReal.path = path;
    gReal.initDll = reinterpret_cast<InitDllProc>(symbol(handle, "InitDll"));
    gReal.exitDll = reinterpret_cast<ExitDllProc>(symbol(handle, "ExitDll"));
    gReal.getPluginFactory = reinterpret_cast<GetPluginFactoryProc>(symbol(handle, "GetPluginFactory"));
    if (gReal.initDll && gReal.exitDll && gReal.getPluginFactory) return true;
    closeModule(handle);
    gReal = {};
    return false;
}

void startRecording() {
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
    const std::size_t slash = gReal.path.find_last_of("\\/");
    gRecording = new Recording(path, limit, slash == std::string::npos ? gReal.path : gReal.path.substr(slash + 1));
}

// The real module's version and build, from its class description, for the recording's header.
void describeReal(IPluginFactory* factory) {
    void* out = nullptr;
    if (!gRecording || !factory || factory->queryInterface(IPluginFactory2_iid, &out) != kResultOk || !out) return;
    auto* second = static_cast<IPluginFactory2*>(out);
    ClassDescriptionEx description{};
    if (second->fillClassDescriptionEx(0, &description) == kResultOk) {
        description.classVersion[sizeof description.classVersion - 1] = '\0';
        gRecording->describeModule(description.classVersion);
    }
    second->release();
}

}  // namespace

Recording* recording() { return gRecording; }

void forgetWrappers() {
    forgetHostWrappers();
    forgetModuleWrappers();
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
    gRecording->write();
    closeModule(gReal.handle);  // its static destruction gives back the host context it held
    gReal = {};
    gRecording->close();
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
