// The class factory a host obtains from GetPluginFactory, and the description records it reads by layout.
#pragma once

#include "funknown.h"

namespace Korvane {

// 8-bit text fields are terminated and zero-filled; 16-bit ones hold terminated UTF-16.
struct FactoryDescription {
    char vendorName[64];
    char vendorUrl[256];
    char vendorEmail[128];
    int32 factoryFlags;
};
static_assert(sizeof(FactoryDescription) == 452);
static_assert(offsetof(FactoryDescription, vendorUrl) == 64);
static_assert(offsetof(FactoryDescription, vendorEmail) == 320);
static_assert(offsetof(FactoryDescription, factoryFlags) == 448);

struct ClassDescription {
    TUID classId;
    int32 classCardinality;
    char classCategory[32];
    char className[64];
};
static_assert(sizeof(ClassDescription) == 116);
static_assert(offsetof(ClassDescription, classCardinality) == 16);
static_assert(offsetof(ClassDescription, classCategory) == 20);
static_assert(offsetof(ClassDescription, className) == 52);

struct ClassDescriptionEx {
    TUID classId;
    int32 classCardinality;
    char classCategory[32];
    char className[64];
    uint32 classKindFlags;
    char classSubcategories[128];
    char classVendor[64];
    char classVersion[64];
    char standardVersion[64];
};
static_assert(sizeof(ClassDescriptionEx) == 440);
static_assert(offsetof(ClassDescriptionEx, classCardinality) == 16);
static_assert(offsetof(ClassDescriptionEx, classCategory) == 20);
static_assert(offsetof(ClassDescriptionEx, className) == 52);
static_assert(offsetof(ClassDescriptionEx, classKindFlags) == 116);
static_assert(offsetof(ClassDescriptionEx, classSubcategories) == 120);
static_assert(offsetof(ClassDescriptionEx, classVendor) == 248);
static_assert(offsetof(ClassDescriptionEx, classVersion) == 312);
static_assert(offsetof(ClassDescriptionEx, standardVersion) == 376);

struct ClassDescriptionWide {
    TUID classId;
    int32 classCardinality;
    char classCategory[32];
    char16 className[64];
    uint32 classKindFlags;
    char classSubcategories[128];
    char16 classVendor[64];
    char16 classVersion[64];
    char16 standardVersion[64];
};
static_assert(sizeof(ClassDescriptionWide) == 696);
static_assert(offsetof(ClassDescriptionWide, classCardinality) == 16);
static_assert(offsetof(ClassDescriptionWide, classCategory) == 20);
static_assert(offsetof(ClassDescriptionWide, className) == 52);
static_assert(offsetof(ClassDescriptionWide, classKindFlags) == 180);
static_assert(offsetof(ClassDescriptionWide, classSubcategories) == 184);
static_assert(offsetof(ClassDescriptionWide, classVendor) == 312);
static_assert(offsetof(ClassDescriptionWide, classVersion) == 440);
static_assert(offsetof(ClassDescriptionWide, standardVersion) == 568);

// The module's factory, from GetPluginFactory with one reference for the caller. The host calls it
// from one thread at a time. The fill operations copy into the caller's record.
class IPluginFactory : public FUnknown {
public:
    // S_OK, also for a null description, which is left alone.
    virtual tresult fillFactoryDescription(FactoryDescription* description) = 0;  // slot 3
    virtual int32 classCount() = 0;                                               // slot 4: 1
    // S_OK; E_INVALIDARG, nothing written, for a null description or an index out of range.
    virtual tresult fillClassDescription(int32 index, ClassDescription* description) = 0;  // slot 5
    // S_OK and *obj with one reference for the caller; the service class gives the one service
    // object every time while it lives. E_NOINTERFACE and *obj := null for an unknown class or an
    // interface the object does not answer.
    virtual tresult makeInstance(const TUID* classId, const TUID* iid, void** obj) = 0;  // slot 6

protected:
    ~IPluginFactory() = default;
};
inline constexpr TUID IPluginFactory_iid = uidFromString("{7A4D811C-5211-4A1F-AED9-D2EE0B43BF9F}");

class IPluginFactory2 : public IPluginFactory {
public:
    // As fillClassDescription, with the whole record.
    virtual tresult fillClassDescriptionEx(int32 index, ClassDescriptionEx* description) = 0;  // slot 7

protected:
    ~IPluginFactory2() = default;
};
inline constexpr TUID IPluginFactory2_iid = uidFromString("{0007B650-F24B-4C0B-A464-EDB9F00B2ABB}");

class IPluginFactory3 : public IPluginFactory2 {
public:
    // As fillClassDescription, with the texts in UTF-16.
    virtual tresult fillClassDescriptionWide(int32 index, ClassDescriptionWide* description) = 0;  // slot 8
    // Calls every HostContextCallback added, in order; always E_NOTIMPL.
    virtual tresult receiveHostContext(FUnknown* context) = 0;  // slot 9

protected:
    ~IPluginFactory3() = default;
};
inline constexpr TUID IPluginFactory3_iid = uidFromString("{4555A2AB-C123-4E57-9B12-291036878931}");

// Called with the host context, unchanged and without a reference, by receiveHostContext.
using HostContextCallback = void (*)(FUnknown* context);

class IPluginFactoryInternal : public FUnknown {
public:
    // Appends the callback; one added twice is called twice, none is ever removed.
    virtual void addHostContextCallback(HostContextCallback callback) = 0;  // slot 3

protected:
    ~IPluginFactoryInternal() = default;
};
inline constexpr TUID IPluginFactoryInternal_iid = uidFromString("{5A6AD11A-22AF-40F3-BCA1-C147506C88D9}");

// The module's one class: category "Service", name "Conduvia".
inline constexpr TUID kConduviaClassId = uidFromString("{4E094A3E-0D3B-7547-A65E-6707A8A370C9}");

// Exported entry points of the module file, by name.
using InitDllProc = bool (*)();
using ExitDllProc = bool (*)();
using GetPluginFactoryProc = IPluginFactory* (*)();

}  // namespace Korvane
