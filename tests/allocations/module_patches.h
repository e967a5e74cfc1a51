// Windows only: the two ways the test programs reroute a call under wine. An import of the loaded
// module (its import address table entry, so only the module's own calls are rerouted), and a
// function of a system DLL itself (its first bytes replaced by a jump, so every caller's call is).
// Set and undo them on one thread while nothing else calls what they reroute.
#pragma once

#if defined(_WIN32)

#include <windows.h>

namespace allocations {

// The module's import address table entry for function of dll (by name, case-insensitive dll
// name); null when it imports no such function.
void** importSlot(HMODULE module, const char* dll, const char* function);
// Writes value to an import slot; false when its page cannot be made writable.
bool writeImportSlot(void** slot, void* value);

// Every call of function of dll (loaded) goes to replacement, of the same signature, while the
// object lives.
class Redirect {
public:
    Redirect(const wchar_t* dll, const char* function, void* replacement);
    ~Redirect();
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;
    // False when the function is not found or cannot be rewritten (then nothing is rerouted).
    bool armed() const { return target_ != nullptr; }

private:
    unsigned char* target_ = nullptr;
    unsigned char saved_[14] = {};
    DWORD protection_ = 0;
};

}  // namespace allocations

#endif
