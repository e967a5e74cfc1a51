// Module files that misbehave at their entry points, for the exit statuses that the real module
// never earns: FAKE_NO_FACTORY answers GetPluginFactory with null (against the contract: exit 1);
// FAKE_NO_ENTRY lacks GetPluginFactory and ExitDll (not a module: exit 3).
#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

FAKE_EXPORT bool InitDll() { return true; }

#if defined(FAKE_NO_FACTORY)
FAKE_EXPORT bool ExitDll() { return true; }
FAKE_EXPORT void* GetPluginFactory() { return nullptr; }
#endif
