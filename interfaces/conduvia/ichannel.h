// The channel interface a plug-in receives from IConduvia::acquireChannel, the observer interface it
// implements, the records they exchange, the group bits and the parameter identifiers.
#pragma once

#include "funknown.h"

namespace Korvane::Kep::Pellacor {

// One change, passed by pointer to IChannelObserver::onParametersChanged; it lives only for that call.
struct ParameterChange {
    uint32 id;     // parameter or derived identifier
    double value;  // normalized value, or the derived value
};
static_assert(sizeof(ParameterChange) == 16);
static_assert(offsetof(ParameterChange, id) == 0);
static_assert(offsetof(ParameterChange, value) == 8);

// Filled by IChannel::describeParameter; owned by the caller. Texts are terminated UTF-16.
struct ParameterDescription {
    char16 title[128];
    char16 shortTitle[128];
    char16 units[128];
    int32 stepCount;                // 1 toggle, n integer steps, 0 continuous
    double defaultNormalizedValue;  // 0..1, 0.0 when the host gives no default
    uint64 group;                   // one group bit
    int32 flags;                    // kParameterFlag...
};
static_assert(offsetof(ParameterDescription, title) == 0);
static_assert(offsetof(ParameterDescription, shortTitle) == 256);
static_assert(offsetof(ParameterDescription, units) == 512);
static_assert(offsetof(ParameterDescription, stepCount) == 768);
static_assert(offsetof(ParameterDescription, defaultNormalizedValue) == 776);
static_assert(offsetof(ParameterDescription, group) == 784);
static_assert(offsetof(ParameterDescription, flags) == 792);
static_assert(sizeof(ParameterDescription) == 800);

inline constexpr int32 kParameterFlagAttribute1 = 0x1;   // host attribute bit 0x1
inline constexpr int32 kParameterFlagAttribute10 = 0x4;  // host attribute bit 0x10

// Group bits: a parameter's group, and the mask an observer subscribes with.
inline constexpr uint64 kGroupStrip = 0x001;
inline constexpr uint64 kGroupPanner = 0x004;
inline constexpr uint64 kGroupSends = 0x008;
inline constexpr uint64 kGroupDirectRouting = 0x010;
inline constexpr uint64 kGroupFoldbacks = 0x020;
inline constexpr uint64 kGroupRecord = 0x040;
inline constexpr uint64 kGroupAutomation = 0x080;
inline constexpr uint64 kGroupSoloMute = 0x100;
inline constexpr uint64 kGroupSelection = 0x200;
inline constexpr uint64 kGroupMeters = 0x400;  // meter levels and the meter-channel count
inline constexpr uint64 kGroupAll = 0x7FD;

// Parameter identifiers. Indexed ones (sends, direct-routing outputs, foldbacks) add the 0-based instance.
enum ParameterId : uint32 {
    kVolume = 0,
    kInputGain = 4,
    kInputPhase = 5,
    kInputFilterBypass = 6,
    kLowCutOn = 7,
    kLowCutFreq = 8,
    kLowCutSlope = 9,
    kHighCutOn = 10,
    kHighCutFreq = 11,
    kHighCutSlope = 12,
    kPanX = 10000,
    kPanY = 10001,
    kPanZ = 10002,
    kPanX2 = 10003,
    kStereoPanType = 10100,
    kSendOn = 21000,
    kSendVolume = 22000,
    kSendPrePost = 23000,
    kSendPanX = 24000,
    kSendPanY = 25000,
    kSendPanZ = 26000,
    kRecordEnable = 30000,
    kMonitor = 30001,
    kReadAutomation = 40000,
    kWriteAutomation = 40001,
    kMute = 50000,
    kSolo = 50001,
    kSoloDefeat = 50002,
    kListen = 50004,
    kSelected = 60000,
    kSummingMode = 70001,
    kOutputBusEnable = 70002,
    kDirectRoutingOn = 70003,
    kFoldbackOn = 81000,
    kFoldbackVolume = 82000,
    kFoldbackPrePost = 83000,
    kFoldbackPanX = 84000,

    // Derived identifiers: read-only values answered from the channel itself.
    kMixerGain = 1,
    kInputGainAt0 = 2,
    kInputGainAt1 = 3,
    kPanType = 10101,
    kSendCount = 20000,
    kSendMixerGain = 20001,
    kDirectRoutingCount = 70000,
    kFoldbackCount = 80000,
    kFoldbackMixerGain = 80001,
    kMeterChannelCount = 90000,
};

// Implemented by the plug-in. The channel borrows it (no reference, never queried) and calls it
// synchronously on the thread of the change; results are not consulted. Unsubscribe before destroying it.
class IChannelObserver : public FUnknown {
public:
    virtual tresult onParametersChanged(uint32 channelTag, const ParameterChange* changes, int32 count) = 0;  // slot 3
    virtual tresult onMeterLevels(uint32 channelTag, const float* levels, int32 count) = 0;                   // slot 4
    virtual tresult onChannelClosed(uint32 channelTag) = 0;                                                   // slot 5
};

// One mixer channel. Obtained from IConduvia::acquireChannel without a reference of its own and given
// back with IConduvia::releaseChannel. Not thread-safe: one thread at a time per channel.
class IChannel : public FUnknown {
public:
    virtual tresult getHostChannel(void** hostChannel) = 0;                               // slot 3
    virtual tresult describeParameter(uint32 id, ParameterDescription* description) = 0;  // slot 4
    virtual tresult readParameter(uint32 id, double* value) = 0;                          // slot 5
    virtual tresult writeParameter(uint32 id, double value, int32 editPhase) = 0;         // slot 6
    virtual tresult formatParameter(uint32 id, double value, char16* text) = 0;           // slot 7: 128 units
    virtual tresult parseParameter(uint32 id, const char16* text, double* value) = 0;     // slot 8
    virtual tresult convertValueBackward(uint32 id, double value, double* result) = 0;    // slot 9
    virtual tresult convertValueForward(uint32 id, double value, double* result) = 0;     // slot 10
    virtual tresult getReservedObject(void** obj) = 0;                                    // slot 11
    virtual tresult reservedOperation() = 0;                                              // slot 12
    virtual tresult subscribe(IChannelObserver* observer, uint64 groups) = 0;             // slot 13
    virtual tresult unsubscribe(IChannelObserver* observer) = 0;                          // slot 14
};
inline constexpr TUID IChannel_iid = uidFromString("{B9F60116-411D-9D4D-9F25-A1B2C2958344}");

inline constexpr int32 kEditBegin = 0;    // opens an edit and sets the value
inline constexpr int32 kEditPerform = 1;  // sets the value, opening an edit if none is open
inline constexpr int32 kEditEnd = 2;      // sets the value and closes the edit

inline constexpr int32 kTextLength = 128;  // code units of every text buffer

}  // namespace Korvane::Kep::Pellacor
