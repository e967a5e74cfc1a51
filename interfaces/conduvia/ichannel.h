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

// Filled by IChannel::describeParameter into the caller's record; texts are terminated UTF-16. The
// module writes the fields only, never the padding after stepCount.
struct ParameterDescription {
    char16 title[128];
    char16 shortTitle[128];
    char16 units[128];
    int32 stepCount;                // from the host: 1 toggle, integer maximum - minimum, 0 continuous
    double defaultNormalizedValue;  // 0..1, 0.0 when the host gives no default
    uint64 group;                   // the row's one group bit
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

// Implemented by the plug-in and handed to IChannel::subscribe. The channel borrows it: it takes
// no reference, never calls its FUnknown slots, and keeps calling it until unsubscribe, also after
// onChannelClosed. Unsubscribe it before destroying it. Every call comes synchronously on the host
// thread whose event caused it (a host change message, the host's idle callback, the mixer-gain
// notice, a project notice, terminate, releaseChannel), once per matching subscription entry. From
// inside any call the observer may use the channel and the service again: read, write, subscribe,
// unsubscribe, releaseChannel; an observer subscribed from inside is first called on the next
// event. Results are not consulted. channelTag is the low 32 bits of getHostChannel's value.
class IChannelObserver : public FUnknown {
public:
    // One change, count always 1; changes points at a record that lives only for this call. A
    // mixer-gain change arrives before the channel stores it, as kMixerGain (strip observers) and
    // kSendMixerGain (sends observers); foldback observers do not hear it (kFoldbackMixerGain is
    // never reported), and readParameter inside the call still gives the previous gain.
    virtual tresult onParametersChanged(uint32 channelTag, const ParameterChange* changes, int32 count) = 0;  // slot 3
    // From the host's idle callback, to kGroupMeters observers, at most once per 25 units of the
    // host's idle clock and never on a closed channel. levels lives only for this call; count is
    // the meter-channel count (kMeterChannelCount), possibly 0.
    virtual tresult onMeterLevels(uint32 channelTag, const float* levels, int32 count) = 0;  // slot 4
    // The channel lost its host channel: the host removed it, the last claim was given back, a
    // project closed every channel, or the service terminated. Value operations answer S_FALSE from
    // now on, meters stop, but subscribed parameters keep reporting host changes. After a project
    // notice or terminate the service no longer counts the claim and the channel goes when the last
    // reference does: a plug-in that holds none must not touch the channel after this call returns.
    virtual tresult onChannelClosed(uint32 channelTag) = 0;  // slot 5

protected:
    ~IChannelObserver() = default;
};

// One mixer channel, from IConduvia::acquireChannel. The pointer carries a claim, not a reference:
// give it back with IConduvia::releaseChannel. addRef/release keep the object alive beyond its
// claim (see IChannelObserver::onChannelClosed). Every operation runs on the calling host thread,
// one thread at a time per channel and never beside the service's own operations; each may be
// called from inside an observer call. On failure no out-argument is written unless said.
class IChannel : public FUnknown {
public:
    // Also on a closed channel. S_OK and *hostChannel := the host channel's identity (the address
    // of its host node; no reference, compare it only); E_INVALIDARG for a null hostChannel.
    virtual tresult getHostChannel(void** hostChannel) = 0;  // slot 3
    // S_OK and every field written. S_FALSE when the identifier has no host parameter on this
    // channel (no row, a derived identifier, a send the channel lacks, a closed channel): title,
    // shortTitle, units and group are written all the same when the identifier has a row.
    // E_INVALIDARG for a null description.
    virtual tresult describeParameter(uint32 id, ParameterDescription* description) = 0;  // slot 4
    // S_OK and *value := the normalized value (or a derived value). S_FALSE on a closed channel
    // (derived identifiers included), for an identifier that resolves to nothing, and for kPanType
    // until a kGroupPanner subscription found the pan type. E_INVALIDARG for a null value.
    virtual tresult readParameter(uint32 id, double* value) = 0;  // slot 5
    // Sets the normalized value, narrowed to float and not clamped, inside an edit (kEditBegin,
    // kEditPerform, kEditEnd). S_OK, also for any other editPhase, which does nothing. S_FALSE
    // when the identifier resolves to nothing (closed channel, derived identifiers: read-only).
    // Observers hear the change when the host reports it, possibly from inside this call.
    virtual tresult writeParameter(uint32 id, double value, int32 editPhase) = 0;  // slot 6
    // S_OK and text := the host's display text for value, terminated, at most kTextLength units;
    // the parameter keeps its value and observers hear nothing. S_FALSE when the identifier
    // resolves to nothing. E_INVALIDARG for a null text.
    virtual tresult formatParameter(uint32 id, double value, char16* text) = 0;  // slot 7
    // S_OK and *value := the normalized value the host reads from text (a text it cannot read gives
    // the current value, still S_OK); the parameter keeps its value. S_FALSE when the identifier
    // resolves to nothing. E_INVALIDARG for a null text or value.
    virtual tresult parseParameter(uint32 id, const char16* text, double* value) = 0;  // slot 8
    // The host's own value mappings of the parameter, float precision. S_OK and *result set;
    // S_FALSE when the identifier resolves to nothing or the host parameter has no converter.
    // E_INVALIDARG for a null result.
    virtual tresult convertValueBackward(uint32 id, double value, double* result) = 0;  // slot 9
    virtual tresult convertValueForward(uint32 id, double value, double* result) = 0;   // slot 10
    // Reserved: *obj := null, E_NOTIMPL (E_INVALIDARG for a null obj).
    virtual tresult getReservedObject(void** obj) = 0;  // slot 11
    // Reserved: E_NOTIMPL, touches nothing.
    virtual tresult reservedOperation() = 0;  // slot 12
    // Subscribes the borrowed observer for a mask of kGroup bits. S_OK; each call that is not
    // refused adds one entry, so an observer subscribed twice with different masks hears a change
    // of both masks twice. S_FALSE when the channel is closed, the observer already stands with
    // exactly these groups, or memory runs out; E_INVALIDARG for a null observer. kGroupMeters
    // alone records meters only: its unsubscribe answers S_FALSE yet ends it.
    virtual tresult subscribe(IChannelObserver* observer, uint64 groups) = 0;  // slot 13
    // Ends the observer's first subscription entry; call it once per subscribe. S_OK when an entry
    // was removed, S_FALSE otherwise. Works on a closed channel. Any call, by any observer, also
    // stops pan-type reports (kPanType) until the next kGroupPanner subscription.
    virtual tresult unsubscribe(IChannelObserver* observer) = 0;  // slot 14

protected:
    ~IChannel() = default;
};
inline constexpr TUID IChannel_iid = uidFromString("{B9F60116-411D-9D4D-9F25-A1B2C2958344}");

// editPhase of writeParameter: one kEditBegin, any kEditPerform, one kEditEnd make one host edit.
inline constexpr int32 kEditBegin = 0;    // opens an edit and sets the value
inline constexpr int32 kEditPerform = 1;  // sets the value, opening an edit if none is open
inline constexpr int32 kEditEnd = 2;      // sets the value and closes the edit

inline constexpr int32 kTextLength = 128;  // code units of every text buffer

}  // namespace Korvane::Kep::Pellacor
