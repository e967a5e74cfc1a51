// Loads the module as a host does and prints what it describes: the factory, its class in the
// plain, extended and wide forms, and on Windows the file's version strings.
// Usage: conduvia_inspect [module-file]   (default: the built module)
#include <cstdio>
#include <memory>
#include <string>

#include <conduvia/factory.h>

#include "module_loader.h"

#if defined(_WIN32)
#include <windows.h>
#include <vector>
#endif

using namespace Korvane;

namespace {

// Owns one reference obtained from the module; released once, when the holder goes.
struct Releaser {
    // unique_ptr skips its deleter for a null pointer, so an empty holder needs no check here.
    void operator()(FUnknown* object) const { object->release(); }
};
template <typename Interface>
using Held = std::unique_ptr<Interface, Releaser>;

// The reference that queryInterface hands out goes straight into the holder, so callers never
// release it themselves. An empty holder means the object refused the interface, which callers
// test with a plain if.
template <typename Interface>
Held<Interface> query(FUnknown* object, const TUID& iid) {
    void* found = nullptr;
    if (object->queryInterface(iid, &found) != kResultOk) return nullptr;
    return Held<Interface>(static_cast<Interface*>(found));
}

// The first three groups are stored low byte first, so their bytes are printed in reverse, while
// the last eight keep their order. Bytes 3E 4A 09 4E 3B 0D 47 75 therefore begin the text as
// {4E094A3E-0D3B-7547-.
std::string registryForm(const TUID& id) {
    const auto* b = id.bytes;
    // 32 hex digits, 4 hyphens, 2 braces and the NUL make 39.
    char text[39];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

// The field's text up to its NUL, or the whole field when it has none.
template <size_t N>
std::string text(const char (&field)[N]) {
    // The bound is tested before the character, so a field filled to its last place is not read
    // beyond its end.
    size_t length = 0;
    while (length < N && field[length]) ++length;
    return std::string(field, length);
}

// The texts are ASCII; anything wider is shown as '?'.
template <size_t N>
std::string text(const char16 (&field)[N]) {
    std::string narrow;
    // Works on single UTF-16 units, so a character stored as a surrogate pair prints as two
    // question marks.
    for (size_t i = 0; i < N && field[i]; ++i) narrow += field[i] < 0x80 ? static_cast<char>(field[i]) : '?';
    return narrow;
}

void printFactory(IPluginFactory& factory) {
    // Zeroed first because printing goes on after a failed call: fields left unwritten then show
    // as empty texts and flags 0.
    FactoryDescription description{};
    if (factory.fillFactoryDescription(&description) != kResultOk) std::printf("fillFactoryDescription failed\n");
    std::printf("factory: vendor \"%s\", url \"%s\", email \"%s\", flags 0x%X\n", text(description.vendorName).c_str(),
                text(description.vendorUrl).c_str(), text(description.vendorEmail).c_str(),
                static_cast<unsigned>(description.factoryFlags));
}

// Each form is asked for separately and prints its own line. A factory that lacks an interface, or
// refuses the index, merely loses that line. The index is passed on unchecked, so the factory
// decides what is in range.
void printClass(IPluginFactory& factory, int32 index) {
    ClassDescription plain{};
    if (factory.fillClassDescription(index, &plain) == kResultOk)
        std::printf("class %d: id %s, cardinality %d, category \"%s\", name \"%s\"\n", index,
                    registryForm(plain.classId).c_str(), plain.classCardinality, text(plain.classCategory).c_str(),
                    text(plain.className).c_str());

    // The holder lives only as long as this if statement, so the extra reference is given back
    // before the next form is queried.
    if (auto factory2 = query<IPluginFactory2>(&factory, IPluginFactory2_iid)) {
        ClassDescriptionEx ex{};
        if (factory2->fillClassDescriptionEx(index, &ex) == kResultOk)
            std::printf(
                "  extended: kind flags 0x%X, subcategories \"%s\", vendor \"%s\", version \"%s\", standard \"%s\"\n",
                ex.classKindFlags, text(ex.classSubcategories).c_str(), text(ex.classVendor).c_str(),
                text(ex.classVersion).c_str(), text(ex.standardVersion).c_str());
    }

    // This record mixes field types: the class name is char16 text while the category stays plain
    // char. Overloading picks the matching text() for each.
    if (auto factory3 = query<IPluginFactory3>(&factory, IPluginFactory3_iid)) {
        ClassDescriptionWide wide{};
        if (factory3->fillClassDescriptionWide(index, &wide) == kResultOk)
            std::printf("  wide: name \"%s\", category \"%s\", vendor \"%s\", version \"%s\", standard \"%s\"\n",
                        text(wide.className).c_str(), text(wide.classCategory).c_str(), text(wide.classVendor).c_str(),
                        text(wide.classVersion).c_str(), text(wide.standardVersion).c_str());
    }
}

#if defined(_WIN32)
std::wstring widen(const std::string& narrow) { return std::wstring(narrow.begin(), narrow.end()); }

// Reads the resource from the file on disk, not through the module's exports. Everything
// VerQueryValueW returns points into block, so block must stay alive and unchanged until the last
// string is printed.
void printVersionStrings(const std::string& path) {
    std::wstring file = widen(path);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    std::vector<BYTE> block(size);
    // A size of 0 already means there is nothing to read; testing it first skips the second call.
    if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, block.data())) {
        std::printf("version block: none (error %lu)\n", GetLastError());
        return;
    }
    void* value = nullptr;
    UINT length = 0;
    // The root path yields the fixed numeric record. Its length is checked before the cast so that
    // a short block is not read as a full structure.
    if (VerQueryValueW(block.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
        // Each DWORD packs two 16-bit parts, high part first: 0x00010004 prints as 1.4.
        std::printf("version block: file %lu.%lu.%lu.%lu, product %lu.%lu.%lu.%lu\n", fixed.dwFileVersionMS >> 16,
                    fixed.dwFileVersionMS & 0xFFFF, fixed.dwFileVersionLS >> 16, fixed.dwFileVersionLS & 0xFFFF,
                    fixed.dwProductVersionMS >> 16, fixed.dwProductVersionMS & 0xFFFF, fixed.dwProductVersionLS >> 16,
                    fixed.dwProductVersionLS & 0xFFFF);
    }
    for (const wchar_t* key : {L"FileVersion", L"ProductVersion", L"OriginalFilename", L"FileDescription",
                               L"ProductName", L"CompanyName", L"LegalCopyright", L"Build", L"Timestamp"}) {
        // The table name is eight hex digits, language then code page. Strings stored under
        // another table name are reported as missing.
        std::wstring subBlock = std::wstring(L"\\StringFileInfo\\040004e4\\") + key;
        if (!VerQueryValueW(block.data(), subBlock.c_str(), &value, &length)) {
            std::printf("  %ls: (missing)\n", key);
            continue;
        }
        std::printf("  %ls: %ls\n", key, static_cast<const wchar_t*>(value));
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
    ModuleFile module(argc > 1 ? std::string(argv[1]) : ModuleFile::defaultPath());
    std::printf("module: %s\n", module.path().c_str());
    // The entry points exist only in a loaded module, so this check comes before the first call to
    // one.
    if (!module.loaded()) {
        std::fprintf(stderr, "cannot load the module: %s\n", module.error().c_str());
        return 1;
    }
    // The answer is printed, not acted on: the inspection continues after a false.
    std::printf("InitDll: %s\n", module.initDll()() ? "true" : "false");
    {
        // The inner block makes the holder release the factory before ExitDll is called below.
        Held<IPluginFactory> factory(module.getPluginFactory()());
        if (!factory) {
            std::fprintf(stderr, "GetPluginFactory returned null\n");
            return 1;
        }
        printFactory(*factory);
        int32 count = factory->classCount();
        std::printf("classes: %d\n", count);
        for (int32 index = 0; index < count; ++index) printClass(*factory, index);
    }
#if defined(_WIN32)
    printVersionStrings(module.path());
#endif
    std::printf("ExitDll: %s\n", module.exitDll()() ? "true" : "false");
    return 0;
}
