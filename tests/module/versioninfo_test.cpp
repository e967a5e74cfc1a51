// The version block as Windows itself reads it from conduvia.dll (built for Windows only).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <conduvia/factory.h>
#include <conduvia/owned.h>

#include <gtest/gtest.h>

#include "module_loader.h"

namespace {

// Each char is converted to one wchar_t by value, with no code page involved, so the text keeps
// its meaning only while it is plain ASCII.
std::wstring widen(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

// Every test gets its own fixture and so its own copy of the block. The DLL is read here as a
// file; only the last test also loads it as a module.
class VersionInfo : public ::testing::Test {
protected:
    void SetUp() override {
        std::wstring path = widen(ModuleFile::defaultPath().c_str());
        DWORD ignored = 0;
        // The size has to be known before the buffer can be made, and 0 is how this call reports
        // failure. A failed assertion in SetUp keeps the test body from running on an empty block.
        DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_NE(size, 0u) << "no version block, error " << GetLastError();
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block_.data()));
    }

    // The value at a VerQueryValueW sub-block path; length in the unit the block uses.
    bool query(const std::wstring& subBlock, void** value, UINT* length) {
        // Nothing is copied out: on success value points into block_, so it is good only while the
        // fixture lives and block_ is not resized.
        return VerQueryValueW(block_.data(), subBlock.c_str(), value, length) != 0;
    }

    std::vector<BYTE> block_;
};

TEST_F(VersionInfo, FixedPart) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(query(L"\\", &value, &length));
    // For the root block the length is in bytes, so it can be checked against the struct before
    // the cast below is relied on.
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    // 1.4.0.1452 packs as MS = 1:4 and LS = 0:1452, i.e. 0x00010004 and 0x000005AC.
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00010004u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x000005ACu);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00010004u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x000005ACu);
    EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed.dwFileFlags, 0u);
    EXPECT_EQ(fixed.dwFileOS, 0x40004u);
    EXPECT_EQ(fixed.dwFileType, 1u);
    EXPECT_EQ(fixed.dwFileSubtype, 0u);
}

TEST_F(VersionInfo, TranslationNamesTheOneStringTable) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(query(L"\\VarFileInfo\\Translation", &value, &length));
    // One language and code page pair is two WORDs, 4 bytes; a second translation would make this
    // 8.
    ASSERT_EQ(length, 4u);
    const auto* words = static_cast<const WORD*>(value);
    // Written as hex digits, the two words in this order give 040004e4, the table name the string
    // queries use.
    EXPECT_EQ(words[0], 0x0400);
    EXPECT_EQ(words[1], 0x04E4);
}

TEST_F(VersionInfo, StringsOfTable040004e4) {
    const struct {
        const wchar_t* key;
        std::wstring value;
    } expected[] = {
        {L"FileVersion", L"1.4.0.1452"},
        {L"ProductVersion", L"1.4.0"},
        {L"OriginalFilename", L"conduvia.dll"},
        {L"FileDescription", L"Conduvia Component"},
        {L"ProductName", L"Conduvia"},
        {L"CompanyName", widen(CONDUVIA_COMPANY_NAME)},
        {L"LegalCopyright", widen(CONDUVIA_COPYRIGHT)},
        {L"Build", L"Build \"1452"},
        {L"Timestamp", L"2012-08-02T12:00:00"},
    };
    for (const auto& [key, text] : expected) {
        void* value = nullptr;
        UINT length = 0;
        // An assertion rather than an expectation, because a missing key would leave no text to
        // build found from.
        ASSERT_TRUE(query(std::wstring(L"\\StringFileInfo\\040004e4\\") + key, &value, &length)) << key;
        // length counts characters; windres stores the terminating NUL with the text.
        std::wstring found(static_cast<const wchar_t*>(value), length);
        while (!found.empty() && found.back() == L'\0') found.pop_back();
        EXPECT_EQ(found, text) << key;
    }
}

// The version is written once in the build; the version block, the class description a host reads
// through the factory and the package name are all made from it and must say the same.
TEST_F(VersionInfo, AgreesWithTheClassDescriptionAndThePackageName) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(query(L"\\", &value, &length));
    const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
    char numbers[64];
    // Each DWORD holds two 16-bit parts, high half first: 0x00010004 gives 1 and 4, 0x000005AC
    // gives 0 and 1452, so the text is "1.4.0.1452".
    std::snprintf(numbers, sizeof numbers, "%lu.%lu.%lu.%lu", fixed.dwFileVersionMS >> 16,
                  fixed.dwFileVersionMS & 0xFFFF, fixed.dwFileVersionLS >> 16, fixed.dwFileVersionLS & 0xFFFF);
    // Reusing value and length leaves fixed intact, since it refers to the data in block_ and not
    // to the pointer variable.
    ASSERT_TRUE(query(L"\\StringFileInfo\\040004e4\\FileVersion", &value, &length));
    std::wstring wideText(static_cast<const wchar_t*>(value), length);
    while (!wideText.empty() && wideText.back() == L'\0') wideText.pop_back();
    const std::string fileVersion(wideText.begin(), wideText.end());
    EXPECT_EQ(fileVersion, numbers);

    ModuleFile module;
    ASSERT_TRUE(module.loaded()) << module.error();
    ASSERT_TRUE(module.initDll()());
    Korvane::ClassDescriptionEx description{};
    {
        // The inner scope ends both factory holders before exitDll runs; description is declared
        // outside it because it is compared afterwards.
        const Korvane::Owned<Korvane::IPluginFactory> factory(module.getPluginFactory()());
        ASSERT_TRUE(factory);
        const auto factory2 =
            Korvane::queryOwned<Korvane::IPluginFactory2>(factory.get(), Korvane::IPluginFactory2_iid);
        ASSERT_TRUE(factory2);
        EXPECT_EQ(factory2->fillClassDescriptionEx(0, &description), Korvane::kResultOk);
    }
    EXPECT_TRUE(module.exitDll()());
    EXPECT_EQ(std::string(description.classVersion), fileVersion);

    EXPECT_EQ(std::string(CONDUVIA_PACKAGE_NAME), "conduvia-" + fileVersion + "-windows-x64");
}

}  // namespace
