// Interfaces the host implements and the module calls, in slot order (slot 0 is queryInterface).
// Slots the module never calls are named placeholders so that every called slot lands on its number;
// they have a default body only so that a stand-in host need not spell them out.
// Nodes from findObject and child are borrowed; every other object obtained carries one reference.
#pragma once

#include "funknown.h"

namespace Korvane {

class IMixerGainPropertyNotification;
class IHostParameter;
class IHostMeterChannel;

#define CONDUVIA_UNUSED_SLOT(n) \
    virtual tresult unusedSlot##n() { return kNotImplemented; }

// The host context's service interface; every host service is obtained from it.
class IHostServiceProvider : public FUnknown {
public:
    virtual tresult getService(const TUID& iid, void** obj) = 0;  // slot 3

protected:
    ~IHostServiceProvider() = default;
};
inline constexpr TUID IHostServiceProvider_iid = uidFromString("{EEC89683-80DB-4336-9177-273E138A763B}");

// The plug-in object of an insert slot as the host identifies it; compared by pointer only.
class IPlugInstance : public FUnknown {
protected:
    ~IPlugInstance() = default;
};
inline constexpr TUID IPlugInstance_iid = uidFromString("{93A0BEA3-0BD0-45DB-8E89-0B0CC1E46AC6}");

// Confirms that a pointer is a live plug-in instance of the host.
class IInstanceRegistry : public FUnknown {
public:
    CONDUVIA_UNUSED_SLOT(3)
    CONDUVIA_UNUSED_SLOT(4)
    virtual uint64 lookupInstance(IPlugInstance* instance) = 0;  // slot 5: non-zero = known

protected:
    ~IInstanceRegistry() = default;
};
inline constexpr TUID IInstanceRegistry_iid = uidFromString("{3D7C2813-8ABF-4AAE-A23A-11BF37214C36}");

// A node of the host's object model. It has no identifier: nodes are reached by name and index only.
class IHostNode : public FUnknown {
public:
    virtual const char* name() = 0;  // slot 3: 8-bit text owned by the node, or null
    CONDUVIA_UNUSED_SLOT(4)
    CONDUVIA_UNUSED_SLOT(5)
    CONDUVIA_UNUSED_SLOT(6)
    CONDUVIA_UNUSED_SLOT(7)
    virtual IHostParameter* findMember(const char* key) = 0;  // slot 8: one reference, or null
    CONDUVIA_UNUSED_SLOT(9)
    virtual int32 childCount() = 0;             // slot 10
    virtual IHostNode* child(int32 index) = 0;  // slot 11: borrowed, or null

protected:
    ~IHostNode() = default;
};

// Finds top-level host objects by name ("KEP Mixer").
class IHostObjectDirectory : public FUnknown {
public:
    CONDUVIA_UNUSED_SLOT(3)
    CONDUVIA_UNUSED_SLOT(4)
    CONDUVIA_UNUSED_SLOT(5)
    virtual IHostNode* findObject(const char* name, int32 flags) = 0;  // slot 6: borrowed, or null

protected:
    ~IHostObjectDirectory() = default;
};
inline constexpr TUID IHostObjectDirectory_iid = uidFromString("{7F60CB8A-B778-4BB5-9465-FBB7F9CCC827}");

// The mixer's gain property; its listeners hear changes through IMixerGainPropertyNotification.
class IMixerGainProperty : public FUnknown {
public:
    virtual tresult getValue(double* value) = 0;                                   // slot 3
    virtual tresult addListener(IMixerGainPropertyNotification* listener) = 0;     // slot 4
    virtual tresult removeListener(IMixerGainPropertyNotification* listener) = 0;  // slot 5

protected:
    ~IMixerGainProperty() = default;
};
inline constexpr TUID IMixerGainProperty_iid = uidFromString("{4DDDCB1A-6737-4DA2-B93E-AB59C2787AF8}");

// The messages IDependent::update receives from the host.
inline constexpr int32 kMessageChanged = 1;         // the object's value changed
inline constexpr int32 kMessageGoingAway = 2;       // the object is about to go away
inline constexpr int32 kMessageChannelRemoved = 3;  // a host channel node leaves the mixer

// Registers dependents of host objects; the host calls IDependent::update on them.
class IChangeHub : public FUnknown {
public:
    virtual tresult registerDependent(FUnknown* object, IDependent* dependent) = 0;    // slot 3
    virtual tresult unregisterDependent(FUnknown* object, IDependent* dependent) = 0;  // slot 4

protected:
    ~IChangeHub() = default;
};
inline constexpr TUID IChangeHub_iid = uidFromString("{F5246D56-8654-4D60-B026-AFB57B697B37}");

// Calls IIdleHandler::onIdle on its handlers from the host's idle loop.
class IHostIdleService : public FUnknown {
public:
    CONDUVIA_UNUSED_SLOT(3)
    virtual tresult addIdleHandler(IIdleHandler* handler) = 0;     // slot 4
    virtual tresult removeIdleHandler(IIdleHandler* handler) = 0;  // slot 5
    CONDUVIA_UNUSED_SLOT(6)
    CONDUVIA_UNUSED_SLOT(7)
    CONDUVIA_UNUSED_SLOT(8)
    CONDUVIA_UNUSED_SLOT(9)
    CONDUVIA_UNUSED_SLOT(10)
    CONDUVIA_UNUSED_SLOT(11)
    CONDUVIA_UNUSED_SLOT(12)
    CONDUVIA_UNUSED_SLOT(13)
    virtual uint32 currentTime() = 0;  // slot 14: wrapping 32-bit clock

protected:
    ~IHostIdleService() = default;
};
inline constexpr TUID IHostIdleService_iid = uidFromString("{9E871847-F1AB-4776-A06C-6F945D7FDD4D}");

// A host parameter. Values are normalized floats; texts are UTF-16.
class IHostParameter : public FUnknown {
public:
    CONDUVIA_UNUSED_SLOT(3)
    CONDUVIA_UNUSED_SLOT(4)
    virtual int32 integerValue() = 0;  // slot 5
    CONDUVIA_UNUSED_SLOT(6)
    virtual int32 integerMinimum() = 0;  // slot 7
    virtual int32 integerMaximum() = 0;  // slot 8
    CONDUVIA_UNUSED_SLOT(9)
    virtual int32 valueKind() = 0;  // slot 10: one of the kValueKind numbers below
    CONDUVIA_UNUSED_SLOT(11)
    virtual tresult setChangeReporting(bool on) = 0;  // slot 12
    CONDUVIA_UNUSED_SLOT(13)
    CONDUVIA_UNUSED_SLOT(14)
    virtual tresult setEditOpen(bool open) = 0;  // slot 15
    virtual bool isEditOpen() = 0;               // slot 16
    // slot 17: *size is the byte size of text on entry; the host writes a terminated text of the current value.
    virtual tresult getValueText(char16* text, int32* size) = 0;
    virtual tresult setValueFromText(const char16* text, bool report) = 0;  // slot 18
    CONDUVIA_UNUSED_SLOT(19)
    CONDUVIA_UNUSED_SLOT(20)
    CONDUVIA_UNUSED_SLOT(21)
    CONDUVIA_UNUSED_SLOT(22)
    CONDUVIA_UNUSED_SLOT(23)
    CONDUVIA_UNUSED_SLOT(24)
    CONDUVIA_UNUSED_SLOT(25)
    CONDUVIA_UNUSED_SLOT(26)
    CONDUVIA_UNUSED_SLOT(27)
    virtual float normalizedValue() = 0;                               // slot 28
    virtual tresult setNormalizedValue(float value, bool report) = 0;  // slot 29

protected:
    ~IHostParameter() = default;
};
inline constexpr TUID IHostParameter_iid = uidFromString("{2E61B9C2-AB2F-47C9-9CFB-458BDB6E4E1F}");

// IHostParameter::valueKind; a host may answer other numbers, which count as continuous.
inline constexpr int32 kValueKindToggle = 0;
inline constexpr int32 kValueKindSteps = 1;  // integer steps from integerMinimum to integerMaximum
inline constexpr int32 kValueKindContinuous = 2;

// Range, default and attributes of a host parameter.
class IHostParameterTraits : public FUnknown {
public:
    CONDUVIA_UNUSED_SLOT(3)
    CONDUVIA_UNUSED_SLOT(4)
    CONDUVIA_UNUSED_SLOT(5)
    CONDUVIA_UNUSED_SLOT(6)
    CONDUVIA_UNUSED_SLOT(7)
    CONDUVIA_UNUSED_SLOT(8)
    CONDUVIA_UNUSED_SLOT(9)
    CONDUVIA_UNUSED_SLOT(10)
    CONDUVIA_UNUSED_SLOT(11)
    CONDUVIA_UNUSED_SLOT(12)
    CONDUVIA_UNUSED_SLOT(13)
    CONDUVIA_UNUSED_SLOT(14)
    CONDUVIA_UNUSED_SLOT(15)
    CONDUVIA_UNUSED_SLOT(16)
    CONDUVIA_UNUSED_SLOT(17)
    CONDUVIA_UNUSED_SLOT(18)
    CONDUVIA_UNUSED_SLOT(19)
    CONDUVIA_UNUSED_SLOT(20)
    CONDUVIA_UNUSED_SLOT(21)
    CONDUVIA_UNUSED_SLOT(22)
    CONDUVIA_UNUSED_SLOT(23)
    virtual float minimum() = 0;  // slot 24
    virtual float maximum() = 0;  // slot 25
    CONDUVIA_UNUSED_SLOT(26)
    CONDUVIA_UNUSED_SLOT(27)
    CONDUVIA_UNUSED_SLOT(28)
    CONDUVIA_UNUSED_SLOT(29)
    CONDUVIA_UNUSED_SLOT(30)
    CONDUVIA_UNUSED_SLOT(31)
    CONDUVIA_UNUSED_SLOT(32)
    virtual bool getDefault(float* value) = 0;       // slot 33
    virtual bool hasAttribute(int32 attribute) = 0;  // slot 34

protected:
    ~IHostParameterTraits() = default;
};
inline constexpr TUID IHostParameterTraits_iid = uidFromString("{F9EAE1EF-6373-4416-8560-41B38BF8BB15}");

// The IHostParameterTraits::hasAttribute bits that describeParameter reports (as
// kParameterFlagAttribute1 and kParameterFlagAttribute10); their meaning is the host's.
inline constexpr int32 kHostAttribute1 = 0x1;
inline constexpr int32 kHostAttribute10 = 0x10;

// The host's own value mapping of a parameter; the module forwards values both ways.
class IHostValueConverter : public FUnknown {
public:
    virtual float convertForward(float value) = 0;   // slot 3
    virtual float convertBackward(float value) = 0;  // slot 4

protected:
    ~IHostValueConverter() = default;
};
inline constexpr TUID IHostValueConverter_iid = uidFromString("{2F0E2EE3-01CB-4B5E-9548-EDEAC4200FE0}");

// The channel's meter, reached as the "meter" member of the host channel node.
class IHostMeter : public FUnknown {
public:
    virtual uint32 meterCount() = 0;                            // slot 3
    virtual IHostMeterChannel* meterChannel(uint32 index) = 0;  // slot 4: one reference, or null

protected:
    ~IHostMeter() = default;
};
inline constexpr TUID IHostMeter_iid = uidFromString("{ADA5A004-0B79-46FC-8DC5-C85D87B8D1AC}");

// One channel of a meter. It has no identifier.
class IHostMeterChannel : public FUnknown {
public:
    CONDUVIA_UNUSED_SLOT(3)
    CONDUVIA_UNUSED_SLOT(4)
    CONDUVIA_UNUSED_SLOT(5)
    CONDUVIA_UNUSED_SLOT(6)
    CONDUVIA_UNUSED_SLOT(7)
    CONDUVIA_UNUSED_SLOT(8)
    CONDUVIA_UNUSED_SLOT(9)
    CONDUVIA_UNUSED_SLOT(10)
    CONDUVIA_UNUSED_SLOT(11)
    CONDUVIA_UNUSED_SLOT(12)
    CONDUVIA_UNUSED_SLOT(13)
    CONDUVIA_UNUSED_SLOT(14)
    CONDUVIA_UNUSED_SLOT(15)
    CONDUVIA_UNUSED_SLOT(16)
    CONDUVIA_UNUSED_SLOT(17)
    CONDUVIA_UNUSED_SLOT(18)
    CONDUVIA_UNUSED_SLOT(19)
    CONDUVIA_UNUSED_SLOT(20)
    CONDUVIA_UNUSED_SLOT(21)
    virtual float level() = 0;  // slot 22

protected:
    ~IHostMeterChannel() = default;
};

#undef CONDUVIA_UNUSED_SLOT

}  // namespace Korvane
