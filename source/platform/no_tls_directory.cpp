// conduvia.dll has no thread-local storage, so it carries no TLS directory and no TLS callbacks.
//
// The mingw-w64 DLL start-up code asks for one pointer, __dyn_tls_init_callback, which it calls
// for the loading thread when it is not null. Its library definition comes with the runtime's TLS
// support: the TLS directory (_tls_used) with two callbacks, one running per-thread initialisers
// (this module has none) and one running thread-key destructors registered through the runtime's
// key list (nothing linked into the module registers any). Defining the pointer here, null, keeps
// that object out of the link. Should anything come to need thread-local storage (a thread_local
// variable, a library member using _tls_index), the link fails on the missing or duplicate symbol
// instead of shipping a module whose thread data is never set up.
//
// Guarded by tests/dllfile (no TLS directory) and, under wine, tests/exceptiondata and
// tests/loadcycles (threads starting and ending around the module; its exception data lives in a
// TlsAlloc slot, source/platform/dllruntime.cpp, not in TLS data).
#if defined(_WIN32)

#include <windows.h>

extern "C" const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback = nullptr;

#endif
