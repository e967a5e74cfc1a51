// Value access: describe, read, write, format, parse and convert one parameter. Values cross the
// interface as doubles and reach the host as floats, unclamped. Nothing here allocates.
// Guarded by tests/module/parameter_values_test.cpp, resolution_test.cpp, host_answers_test.cpp
// and tests/unit/no_allocation_test.cpp.
#include <cstring>

#include "base/iids.h"
#include "channel/channel.h"
#include "channel/paramtable.h"
#include "channel/resolution.h"

namespace Korvane::Conduvia {

using namespace Kep::Pellacor;

namespace {

// Widens an ASCII text into a 128-unit field from position at; stops at 127 units and terminates.
int widenInto(char16 (&field)[kTextLength], int at, const char* text) noexcept {
    while (at < kTextLength - 1 && *text) field[at++] = static_cast<char16>(static_cast<unsigned char>(*text++));
    field[at] = 0;
    field[kTextLength - 1] = 0;
    return at;
}

void appendInstanceNumber(char16 (&title)[kTextLength], int at, uint32 number) noexcept {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    char text[14] = {' '};
    int k = 1;
    while (n > 0) text[k++] = digits[--n];
    text[k] = 0;
    widenInto(title, at, text);
}

int32 stepCountOf(IHostParameter* parameter) noexcept {
    switch (parameter->valueKind()) {
        case kValueKindToggle:
            return 1;
        case kValueKindSteps:  // wrapping 32-bit difference
            return static_cast<int32>(static_cast<uint32>(parameter->integerMaximum()) -
                                      static_cast<uint32>(parameter->integerMinimum()));
        default:
            return 0;
    }
}

}  // namespace

tresult Channel::describeParameter(uint32 id, ParameterDescription* out) noexcept {
    if (!out) return kInvalidArgument;
    if (const ChannelParamDef* row = findParamDef(id)) {
        out->group = row->group;
        int end = widenInto(out->title, 0, row->title);
        if (row->count != 0) appendInstanceNumber(out->title, end, id - row->id + 1);
        widenInto(out->shortTitle, 0, row->shortTitle);
        widenInto(out->units, 0, row->units);
    }
    auto parameter = resolveParameter(id);
    if (!parameter) return kResultFalse;
    out->stepCount = stepCountOf(parameter.get());
    out->defaultNormalizedValue = 0.0;
    out->flags = 0;
    if (auto traits = queryOwned<IHostParameterTraits>(parameter.get(), IHostParameterTraits_iid)) {
        float defaultValue = 0.0f;
        if (traits->getDefault(&defaultValue)) {
            float range = traits->maximum() - traits->minimum();
            if (range != 0.0f)
                out->defaultNormalizedValue = static_cast<double>((defaultValue - traits->minimum()) / range);
        }
        if (traits->hasAttribute(kHostAttribute1)) out->flags |= kParameterFlagAttribute1;
        if (traits->hasAttribute(kHostAttribute10)) out->flags |= kParameterFlagAttribute10;
    }
    return kResultOk;
}

// The subscribed parameter's path stays short: the walk and the channel's own values are apart.
tresult Channel::readParameter(uint32 id, double* value) noexcept {
    if (!value) return kInvalidArgument;
    if (!hostNode) return kResultFalse;
    const int slot = paramSlotOf(id);
    if (slot == kNoSlot) return readChannelValue(id, value);
    IHostParameter* watched = subscriptions[slot].parameter;
    return watched ? readWatched(watched, value) : readByWalk(slot, value);
}

tresult Channel::readWatched(IHostParameter* parameter, double* value) noexcept {
    // A reference of the channel's own for the call: from inside it the host may report the
    // parameter going away, and the subscription would drop the pointer. Taken by hand, not
    // through Owned: the holder costs this, the hottest read, instructions the record shows
    // (docs/benchmarks.md, "The cached read").
    parameter->addRef();
    *value = static_cast<double>(parameter->normalizedValue());
    parameter->release();
    return kResultOk;
}

Owned<IHostParameter> Channel::findHostParameter(int slot) noexcept {
    if (!hostNode) return {};
    return Owned<IHostParameter>(walkToParameter(hostNode, slotWalkOf(slot)));
}

// readParameter checked hostNode.
tresult Channel::readByWalk(int slot, double* value) noexcept {
    const Owned<IHostParameter> parameter(walkToParameter(hostNode, slotWalkOf(slot)));
    if (!parameter) return kResultFalse;
    *value = static_cast<double>(parameter->normalizedValue());
    return kResultOk;
}

tresult Channel::readChannelValue(uint32 id, double* value) noexcept {
    switch (id) {
        case kMixerGain:
        case kSendMixerGain:
        case kFoldbackMixerGain:
            *value = currentMixerGain();
            return kResultOk;
        case kInputGainAt0:
            *value = inputGainAt0;
            return kResultOk;
        case kInputGainAt1:
            *value = inputGainAt1;
            return kResultOk;
        case kSendCount:
            *value = sendCount;
            return kResultOk;
        case kDirectRoutingCount:
            *value = directRoutingCount;
            return kResultOk;
        case kFoldbackCount:
            *value = foldbackCount;
            return kResultOk;
        case kMeterChannelCount:
            *value = static_cast<double>(meterChannelCount);
            return kResultOk;
        case kPanType:
            if (!pannerType) return kResultFalse;  // exists once a panner subscription found it
            *value = panTypeCode(pannerType->integerValue());
            return kResultOk;
        default:
            return kResultFalse;  // not an identifier of the table
    }
}

tresult Channel::writeParameter(uint32 id, double value, int32 editPhase) noexcept {
    auto parameter = resolveParameter(id);
    if (!parameter) return kResultFalse;
    auto narrowed = static_cast<float>(value);
    // The host's answers are not consulted: S_OK says the value was handed to the host. S_FALSE
    // would tell the caller the identifier does not resolve, and a caller told so for the begin
    // phase might never send the end phase and leave the host's edit open.
    switch (editPhase) {
        case kEditBegin:
            parameter->setEditOpen(true);
            parameter->setNormalizedValue(narrowed, true);
            break;
        case kEditPerform:
            if (!parameter->isEditOpen()) parameter->setEditOpen(true);
            parameter->setNormalizedValue(narrowed, true);
            break;
        case kEditEnd:
            parameter->setNormalizedValue(narrowed, true);
            parameter->setEditOpen(false);
            break;
        default:
            break;  // unknown phase: no host call
    }
    return kResultOk;
}

// The host formats only its current value, so the value is set for the length of the call with
// change reporting off, then put back.
tresult Channel::formatParameter(uint32 id, double value, char16* text) noexcept {
    if (!text) return kInvalidArgument;
    auto parameter = resolveParameter(id);
    if (!parameter) return kResultFalse;
    float saved = parameter->normalizedValue();
    parameter->setChangeReporting(false);
    parameter->setNormalizedValue(static_cast<float>(value), false);
    // The host writes into a buffer of our own: on a failing answer (an error code) the caller's
    // text stays untouched; any answer >= 0, S_FALSE included, delivers what the host wrote. An
    // empty start stands for a host that answers success and writes nothing.
    char16 shown[kTextLength];
    shown[0] = 0;
    int32 size = kTextLength * static_cast<int32>(sizeof(char16));
    const tresult written = parameter->getValueText(shown, &size);
    parameter->setNormalizedValue(saved, false);
    parameter->setChangeReporting(true);
    if (written < 0) return kResultFalse;
    shown[kTextLength - 1] = 0;  // a host text that fills the buffer is still terminated
    int length = 0;
    while (shown[length] != 0) ++length;
    std::memcpy(text, shown, static_cast<std::size_t>(length + 1) * sizeof(char16));
    return kResultOk;
}

tresult Channel::parseParameter(uint32 id, const char16* text, double* value) noexcept {
    if (!text || !value) return kInvalidArgument;
    auto parameter = resolveParameter(id);
    if (!parameter) return kResultFalse;
    float saved = parameter->normalizedValue();
    parameter->setChangeReporting(false);
    parameter->setValueFromText(text, false);
    *value = static_cast<double>(parameter->normalizedValue());  // unreadable text: the current value
    parameter->setNormalizedValue(saved, false);
    parameter->setChangeReporting(true);
    return kResultOk;
}

// Forwards one value through the host's own converter of the parameter, narrowed to float.
tresult Channel::convertValue(uint32 id, double value, double* result,
                              float (IHostValueConverter::*convert)(float)) noexcept {
    if (!result) return kInvalidArgument;
    auto parameter = resolveParameter(id);
    auto converter = queryOwned<IHostValueConverter>(parameter.get(), IHostValueConverter_iid);
    if (!converter) return kResultFalse;
    *result = static_cast<double>((converter.get()->*convert)(static_cast<float>(value)));
    return kResultOk;
}

tresult Channel::convertValueBackward(uint32 id, double value, double* result) noexcept {
    return convertValue(id, value, result, &IHostValueConverter::convertBackward);
}

tresult Channel::convertValueForward(uint32 id, double value, double* result) noexcept {
    return convertValue(id, value, result, &IHostValueConverter::convertForward);
}

}  // namespace Korvane::Conduvia
