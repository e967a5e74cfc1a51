/*
 * Prints what Windows finds in a module file without running it: the version block first, then the
 * resource table and the text of SKIN.XML. The path is widened once, and the two halves open the
 * file separately, so a failure in one still lets the other print. The table comes from three
 * nested enumerations, types to names to languages, which fill one Walk passed through as the
 * callback context. Builds for other systems print a single line instead.
 */
#include "resources.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>

#include <vector>

#include "text.h"
#endif

namespace conduvia_host {

#if defined(_WIN32)

namespace {

// The first call, with no buffer, only returns the needed length in UTF-16 units; the second fills
// a string of that size. The source length is passed explicitly, so no terminator is counted.
std::wstring wideOf(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string narrowWide(const wchar_t* text) {
    return narrow(reinterpret_cast<const Korvane::char16*>(text), static_cast<std::size_t>(-1));
}

// The text as inside a C string literal, so quotes and line ends show.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char byte : text) {
        // Through unsigned char, bytes from 0x80 up stay positive where char is signed, so 0xE9
        // passes the 0x7F test and prints as \xE9.
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7F)
            out += format("\\x%02X", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// Each DWORD packs two 16-bit numbers, the more significant one on top: high 0x00010002 and low
// 0x00030004 give 1.2.3.4.
std::string versionText(DWORD high, DWORD low) {
    return format("%lu.%lu.%lu.%lu", high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
}

// Keys a version block commonly has; the block cannot be asked for its keys, only for a key.
constexpr const wchar_t* kVersionKeys[] = {
    L"FileVersion",    L"ProductVersion", L"OriginalFilename", L"FileDescription", L"ProductName", L"CompanyName",
    L"LegalCopyright", L"Build",          L"Timestamp",        L"InternalName",    L"Comments",    L"LegalTrademarks",
    L"PrivateBuild",   L"SpecialBuild",
};

void printVersionBlock(const std::wstring& file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    std::vector<BYTE> block(size);
    // A size of 0 means there is no block to read; the short circuit then skips the second call,
    // so GetLastError still belongs to the call that failed.
    if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, block.data())) {
        std::printf("%-14snone (error %lu)\n", "version", GetLastError());
        return;
    }
    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
        std::printf("%-14sfile %s, product %s, flags 0x%lX of 0x%lX, os 0x%lX, type %lu.%lu\n", "version",
                    versionText(fixed.dwFileVersionMS, fixed.dwFileVersionLS).c_str(),
                    versionText(fixed.dwProductVersionMS, fixed.dwProductVersionLS).c_str(), fixed.dwFileFlags,
                    fixed.dwFileFlagsMask, fixed.dwFileOS, fixed.dwFileType, fixed.dwFileSubtype);
    }
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length)) {
        std::printf("  (no translation table)\n");
        return;
    }
    const auto* words = static_cast<const WORD*>(value);
    // The length is in bytes, and an entry is a language word followed by a code page word. 8
    // bytes make 4 words, so i takes 0 and 2; the i + 1 test leaves out an odd word at the end.
    for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2) {
        wchar_t table[16];
        // The string table is named by both words as eight hex digits: 0x0409 and 0x04B0 give
        // 040904b0.
        swprintf(table, 16, L"%04x%04x", words[i], words[i + 1]);
        std::printf("  strings %ls\n", table);
        for (const wchar_t* key : kVersionKeys) {
            const std::wstring subBlock = std::wstring(L"\\StringFileInfo\\") + table + L"\\" + key;
            if (!VerQueryValueW(block.data(), subBlock.c_str(), &value, &length)) continue;
            std::printf("    %-16ls \"%s\"\n", key, escaped(narrowWide(static_cast<const wchar_t*>(value))).c_str());
        }
    }
}

std::string resourceName(LPCWSTR name) {
    // An integer identifier is carried in the pointer value itself, so it must be told apart
    // before anything reads the pointer as text. Identifier 101 gives #101; a real name appears in
    // quotes.
    if (IS_INTRESOURCE(name)) return format("#%u", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name)));
    return format("\"%s\"", narrowWide(name).c_str());
}

std::string typeName(LPCWSTR type) {
    if (!IS_INTRESOURCE(type)) return resourceName(type);
    switch (reinterpret_cast<ULONG_PTR>(type)) {
        case 10:
            return "RCDATA";
        case 16:
            return "VERSION";
        case 24:
            return "MANIFEST";
        default:
            return resourceName(type);
    }
}

struct Resource {
    std::string type, name;
    WORD language;
    DWORD size;
};

struct Walk {
    HMODULE module;
    std::vector<Resource> found;
};

// Innermost step of the enumeration, where entries are recorded. A resource that cannot be found
// again is still listed, with size 0, and TRUE keeps the enumeration going.
BOOL CALLBACK onLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR context) {
    auto& walk = *reinterpret_cast<Walk*>(context);
    HRSRC resource = FindResourceExW(module, type, name, language);
    walk.found.push_back(
        {typeName(type), resourceName(name), language, resource ? SizeofResource(module, resource) : 0});
    return TRUE;
}

BOOL CALLBACK onName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
    EnumResourceLanguagesW(module, type, name, onLanguage, context);
    return TRUE;
}

BOOL CALLBACK onType(HMODULE module, LPWSTR type, LONG_PTR context) {
    EnumResourceNamesW(module, type, onName, context);
    return TRUE;
}

void printResourceTable(const std::wstring& file) {
    // Loading as data maps the file without calling its entry point. The second attempt drops the
    // image-resource flag in case the first is refused.
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        std::printf("%-14scannot be read (error %lu)\n", "resources", GetLastError());
        return;
    }
    Walk walk{module, {}};
    EnumResourceTypesW(module, onType, reinterpret_cast<LONG_PTR>(&walk));
    std::printf("%-14s%zu\n", "resources", walk.found.size());
    for (const auto& resource : walk.found)
        std::printf("  %-9s %-12s language %u, %lu bytes\n", resource.type.c_str(), resource.name.c_str(),
                    static_cast<unsigned>(resource.language), resource.size);
    if (HRSRC skin = FindResourceW(module, L"SKIN.XML", MAKEINTRESOURCEW(10))) {
        const DWORD size = SizeofResource(module, skin);
        HGLOBAL loaded = LoadResource(module, skin);
        // The pointer leads into the mapped module and the data need not end in a null, so the
        // size bounds the copy, which is made before FreeLibrary.
        const auto* bytes = static_cast<const unsigned char*>(loaded ? LockResource(loaded) : nullptr);
        if (bytes) std::printf("%-14s\"%s\"\n", "SKIN.XML", escaped(std::string(bytes, bytes + size)).c_str());
    } else {
        std::printf("%-14snot found\n", "SKIN.XML");
    }
    FreeLibrary(module);
}

}  // namespace

void printFileResources(const std::string& path) {
    const std::wstring file = wideOf(path);
    printVersionBlock(file);
    printResourceTable(file);
}

#else

void printFileResources(const std::string&) {
    std::printf("%-14snone in this build: the Windows module file carries the version block and SKIN.XML\n",
                "resources");
}

#endif

}  // namespace conduvia_host
