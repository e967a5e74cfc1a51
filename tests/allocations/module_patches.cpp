#include "module_patches.h"

#if defined(_WIN32)

#include <cstdint>
#include <cstring>

namespace allocations {

void** importSlot(HMODULE module, const char* dll, const char* function) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!directory.VirtualAddress) return nullptr;
    for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); import->Name;
         ++import) {
        if (_stricmp(reinterpret_cast<const char*>(base + import->Name), dll) != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

bool writeImportSlot(void** slot, void* value) {
    DWORD was = 0;
    if (!VirtualProtect(slot, sizeof value, PAGE_READWRITE, &was)) return false;
    *slot = value;
    VirtualProtect(slot, sizeof value, was, &was);
    return true;
}

Redirect::Redirect(const wchar_t* dll, const char* function, void* replacement) {
    HMODULE module = GetModuleHandleW(dll);
    auto* code = module ? reinterpret_cast<unsigned char*>(GetProcAddress(module, function)) : nullptr;
    if (!code || !VirtualProtect(code, sizeof saved_, PAGE_EXECUTE_READWRITE, &protection_)) return;
    std::memcpy(saved_, code, sizeof saved_);
    unsigned char jump[sizeof saved_] = {0xFF, 0x25, 0, 0, 0, 0};  // jmp [rip + 0]: the address follows
    const auto to = reinterpret_cast<std::uintptr_t>(replacement);
    std::memcpy(jump + 6, &to, sizeof to);
    std::memcpy(code, jump, sizeof jump);
    FlushInstructionCache(GetCurrentProcess(), code, sizeof jump);
    target_ = code;
}

Redirect::~Redirect() {
    if (!target_) return;
    std::memcpy(target_, saved_, sizeof saved_);
    FlushInstructionCache(GetCurrentProcess(), target_, sizeof saved_);
    VirtualProtect(target_, sizeof saved_, protection_, &protection_);
}

}  // namespace allocations

#endif
