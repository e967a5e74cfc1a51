// Host parameters: the value objects that findMember hands out.
#pragma once

#include <optional>
#include <string>

#include <conduvia/host.h>

#include "object.h"

namespace hostsim {

class Node;

// What a parameter starts as. Plain values are what the text shows and the traits answer:
// plain = minimum + normalized * (maximum - minimum).
struct ParamSetup {
    int32 kind = kValueKindContinuous;
    float minimum = 0.0f;
    float maximum = 1.0f;
    std::string unit;  // shown after a blank; none when empty
    int32 integerMinimum = 0;
    int32 integerMaximum = 1;
    float value = 0.0f;                 // normalized
    std::optional<float> defaultValue;  // plain; getDefault answers false without one
    int32 attributes = 0;               // bits hasAttribute tests

    static ParamSetup toggle();
    static ParamSetup steps(int32 lowest, int32 highest);
    static ParamSetup continuous(float minimum, float maximum, std::string unit = {});
};

// Stands for one IHostParameter, with IHostParameterTraits and IHostValueConverter on the same
// object and count (each can be switched off). Owned by the Host; each findMember hands out one
// reference. Every operation of the three interfaces is logged.
//
// Behaviour the module sees:
// - integerValue is derived from the normalized value and the integer range, rounded, unless
//   setInteger set it directly (list parameters); a new normalized value clears that.
// - setNormalizedValue(v, report) and setValueFromText(t, report) store the value as given (no
//   clamping) and, when report is true and change reporting is on, notify dependents with 1.
// - getValueText writes the current value as "-24.00 dB" (two decimals, a blank and the unit when
//   there is one), never more than *size / 2 code units including the terminator.
// - setValueFromText reads a leading decimal number (blanks before it skipped, anything after it
//   ignored; no "inf" or "nan") as a plain value and stores its normalized value clamped to 0..1;
//   a text without a number, or a zero plain range, leaves the value and answers S_FALSE.
// - The converter maps forward x -> x * factor and backward x -> x / factor (factor 2 by default).
class Parameter : public Com<Korvane::IHostParameter, Korvane::IHostParameterTraits, Korvane::IHostValueConverter> {
public:
    Parameter(ObjectTable& objects, std::string label, const ParamSetup& setup)
        : Com(objects, std::move(label)), setup_(setup), value_(setup.value) {}

    // IHostParameter
    int32 integerValue() noexcept override;
    int32 integerMinimum() noexcept override;
    int32 integerMaximum() noexcept override;
    int32 valueKind() noexcept override;
    tresult setChangeReporting(bool on) noexcept override;
    tresult setEditOpen(bool open) noexcept override;
    bool isEditOpen() noexcept override;
    tresult getValueText(Korvane::char16* text, int32* size) noexcept override;
    tresult setValueFromText(const Korvane::char16* text, bool report) noexcept override;
    float normalizedValue() noexcept override;
    tresult setNormalizedValue(float value, bool report) noexcept override;
    // IHostParameterTraits
    float minimum() noexcept override;
    float maximum() noexcept override;
    bool getDefault(float* value) noexcept override;
    bool hasAttribute(int32 attribute) noexcept override;
    // IHostValueConverter
    float convertForward(float value) noexcept override;
    float convertBackward(float value) noexcept override;

    Korvane::IHostParameter* hostParameter() noexcept { return this; }

    // Host side: what tests set and read without a log entry.
    float value() const noexcept { return value_; }
    int32 integer() const noexcept;
    bool changeReporting() const noexcept { return changeReporting_; }
    bool editOpen() const noexcept { return editOpen_; }
    // The text getValueText would write now, without limits or faults.
    std::u16string text() const;
    // Automation: sets the value; notifies dependents with 1 while change reporting is on.
    void hostSet(float normalized);
    // A list value (pannerType 0..10); notifies like hostSet.
    void setInteger(int32 value);
    // The parameter goes away: notifies dependents with 2, then leaves its node's members and is
    // gone (Host::gone): freed once the module holds no reference on it.
    void remove();
    bool removed() const noexcept { return removed_; }

    ParamSetup& setup() noexcept { return setup_; }
    void setRange(float minimum, float maximum) noexcept { setup_.minimum = minimum, setup_.maximum = maximum; }
    void setTraitsPresent(bool present) noexcept { traitsPresent_ = present; }
    void setConverterPresent(bool present) noexcept { converterPresent_ = present; }
    void setConverterFactor(float factor) noexcept { converterFactor_ = factor; }
    // getValueText writes this text instead of the value ("-inf", "Off", "").
    void setFixedText(std::optional<std::u16string> text) { fixedText_ = std::move(text); }
    // getValueText fills the whole buffer with '9' and writes no terminator.
    void setUnterminatedText(bool on) noexcept { unterminated_ = on; }

    Node* owner() const noexcept { return owner_; }
    const std::string& key() const noexcept { return key_; }

protected:
    void* findInterface(const TUID& iid) noexcept override;
    void notify(int32 message);

private:
    friend class Node;

    ParamSetup setup_;
    float value_;
    std::optional<int32> integer_;
    bool changeReporting_ = true;
    bool editOpen_ = false;
    bool traitsPresent_ = true;
    bool converterPresent_ = true;
    float converterFactor_ = 2.0f;
    std::optional<std::u16string> fixedText_;
    bool unterminated_ = false;
    bool removed_ = false;
    Node* owner_ = nullptr;
    std::string key_;
};

}  // namespace hostsim
