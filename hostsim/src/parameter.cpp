/*
 * Simulates a host parameter as the module sees it: a normalized value with a range, a display
 * text and optional further interfaces. value_ is the main state; integer_ holds an exact integer
 * after setInteger, and the other setters clear it so that integers are derived from value_ again.
 * Value changes reach the change hub through notify, but only while changeReporting_ is on. Calls
 * from the module pass enter first, which logs them and can make them fail.
 */
#include "hostsim/parameter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "hostsim/changehub.h"
#include "hostsim/object.h"
#include "text.h"

namespace hostsim {

using Korvane::char16;
using Korvane::kInvalidArgument;
using Korvane::kResultFalse;
using Korvane::kResultOk;

// The range is left as a new ParamSetup has it; only the kind and the default are set.
ParamSetup ParamSetup::toggle() {
    ParamSetup setup;
    setup.kind = kValueKindToggle;
    setup.defaultValue = 0.0f;
    return setup;
}

// The range is kept twice: the floats serve the display text and text entry, the integers serve
// integer() and setInteger.
ParamSetup ParamSetup::steps(int32 lowest, int32 highest) {
    ParamSetup setup;
    setup.kind = kValueKindSteps;
    setup.minimum = static_cast<float>(lowest);
    setup.maximum = static_cast<float>(highest);
    setup.integerMinimum = lowest;
    setup.integerMaximum = highest;
    // The default is a plain value within the range, not a normalized one: steps(2, 8) has the
    // default 2.
    setup.defaultValue = static_cast<float>(lowest);
    return setup;
}

ParamSetup ParamSetup::continuous(float minimum, float maximum, std::string unit) {
    ParamSetup setup;
    setup.kind = kValueKindContinuous;
    setup.minimum = minimum;
    setup.maximum = maximum;
    setup.unit = std::move(unit);
    // lround takes halves away from zero, so a range of -0.5 to 10.5 gets the integer limits -1
    // and 11.
    setup.integerMinimum = static_cast<int32>(std::lround(minimum));
    setup.integerMaximum = static_cast<int32>(std::lround(maximum));
    setup.defaultValue = minimum;
    return setup;
}

void* Parameter::findInterface(const TUID& iid) noexcept {
    // The object has several interface bases, and a query for FUnknown must give the same address
    // every time, so it is tied to this one.
    if (iid == Korvane::FUnknown_iid || iid == Korvane::IHostParameter_iid)
        return static_cast<Korvane::IHostParameter*>(this);
    // With its flag off, this interface or the converter below is answered as unknown, as by a
    // host that lacks it.
    if (iid == Korvane::IHostParameterTraits_iid && traitsPresent_)
        return static_cast<Korvane::IHostParameterTraits*>(this);
    if (iid == Korvane::IHostValueConverter_iid && converterPresent_)
        return static_cast<Korvane::IHostValueConverter*>(this);
    return nullptr;
}

void Parameter::notify(int32 message) {
    // Does nothing once the object is orphaned or when the table has no change hub.
    if (objects() && objects()->changeHub()) objects()->changeHub()->notify(*this, message);
}

int32 Parameter::integer() const noexcept {
    // An integer set directly comes back exactly; a float could not carry every int32 through
    // value_.
    if (integer_) return *integer_;
    // Computed in double, because the difference of two int32 limits can exceed int32.
    const double range = static_cast<double>(setup_.integerMaximum) - setup_.integerMinimum;
    // With limits 2 and 8, a value of 0.6 gives 2 + round(3.6) = 6.
    const double exact = setup_.integerMinimum + std::round(static_cast<double>(value_) * range);
    constexpr double lowest = std::numeric_limits<int32>::min();
    constexpr double highest = std::numeric_limits<int32>::max();
    // Written as a negation so that NaN ends here too; converting NaN or a number beyond int32
    // would be undefined.
    if (!(exact >= lowest)) return std::numeric_limits<int32>::min();
    return static_cast<int32>(std::min(exact, highest));
}

std::u16string Parameter::text() const {
    // Maps the normalized value to the plain range: 0.5 between -10 and 30 gives 10, shown as
    // "10.00" and followed by the unit if there is one.
    const double plain =
        setup_.minimum + static_cast<double>(value_) * (static_cast<double>(setup_.maximum) - setup_.minimum);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", plain);
    std::string shown = buffer;
    if (!setup_.unit.empty()) shown += " " + setup_.unit;
    return text::widen(shown);
}

// A change from the host's side: it does not pass enter, so it is neither logged nor made to fail.
// The value is stored without a clamp.
void Parameter::hostSet(float normalized) {
    value_ = normalized;
    integer_.reset();
    if (changeReporting_) notify(kMessageChanged);
}

void Parameter::setInteger(int32 value) {
    integer_ = value;
    const double range = static_cast<double>(setup_.integerMaximum) - setup_.integerMinimum;
    // With limits 2 and 8, the integer 5 gives (5 - 2) / 6 = 0.5. If both limits are equal there
    // is nothing to divide by, so value_ stays and only the integer changes.
    if (range != 0.0) value_ = static_cast<float>((value - static_cast<double>(setup_.integerMinimum)) / range);
    if (changeReporting_) notify(kMessageChanged);
}

int32 Parameter::integerValue() noexcept {
    if (!enter("integerValue")) return 0;
    return integer();
}

int32 Parameter::integerMinimum() noexcept {
    if (!enter("integerMinimum")) return 0;
    return setup_.integerMinimum;
}

int32 Parameter::integerMaximum() noexcept {
    if (!enter("integerMaximum")) return 0;
    return setup_.integerMaximum;
}

int32 Parameter::valueKind() noexcept {
    if (!enter("valueKind")) return 0;
    return setup_.kind;
}

tresult Parameter::setChangeReporting(bool on) noexcept {
    if (!enter("setChangeReporting", [&] { return text::flag(on); })) return failure();
    changeReporting_ = on;
    return success("setChangeReporting");
}

tresult Parameter::setEditOpen(bool open) noexcept {
    if (!enter("setEditOpen", [&] { return text::flag(open); })) return failure();
    editOpen_ = open;
    return success("setEditOpen");
}

bool Parameter::isEditOpen() noexcept {
    if (!enter("isEditOpen")) return false;
    return editOpen_;
}

tresult Parameter::getValueText(char16* out, int32* size) noexcept {
    if (!enter("getValueText", [&] { return size ? std::to_string(*size) : std::string("null"); })) {
        // Hostile: S_OK with the whole buffer filled and no terminator, nor a number in it.
        if (!hostile() || !out || !size || *size / 2 <= 0) return failure();
        std::fill(out, out + *size / 2, u'?');
        return kResultOk;
    }
    if (!out || !size) return kInvalidArgument;
    // The size counts bytes and a unit takes two, so 64 gives room for 32 units. A size below 2
    // leaves no room even for the terminator, and nothing is written.
    const int32 capacity = *size / 2;
    if (capacity <= 0) return kResultFalse;
    if (unterminated_) {
        // The call succeeds with a full buffer and no terminator, so the module has to stop at the
        // size it passed.
        std::fill(out, out + capacity, u'9');
        return kResultOk;
    }
    const std::u16string shown = fixedText_ ? *fixedText_ : text();
    // One unit is reserved for the terminator and longer text is cut: with room for 4 units,
    // "10.00" arrives as "10.". The size is not written back.
    const std::size_t length = std::min(shown.size(), static_cast<std::size_t>(capacity - 1));
    std::copy(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(length), out);
    out[length] = 0;
    return success("getValueText");
}

tresult Parameter::setValueFromText(const char16* in, bool report) noexcept {
    if (!enter("setValueFromText",
               [&] { return (in ? text::narrow(in) : std::string("null")) + ", " + text::flag(report); }))
        return hostile() ? kInvalidArgument : failure();
    if (!in) return kInvalidArgument;
    const auto plain = text::leadingNumber(in);
    const double range = static_cast<double>(setup_.maximum) - setup_.minimum;
    // Text without a leading number is turned down, as is a range of zero width, by which the next
    // step would divide. The value then stays as it was.
    if (!plain || range == 0.0) return kResultFalse;
    // The text holds a plain value, not a normalized one: in a range of 0 to 24, "12 dB" gives 0.5
    // and "50" is clamped to 1.
    value_ = static_cast<float>(std::clamp((*plain - setup_.minimum) / range, 0.0, 1.0));
    integer_.reset();
    if (report && changeReporting_) notify(kMessageChanged);
    return success("setValueFromText");
}

float Parameter::normalizedValue() noexcept {
    if (!enter("normalizedValue")) return 0.0f;
    return value_;
}

tresult Parameter::setNormalizedValue(float value, bool report) noexcept {
    if (!enter("setNormalizedValue", [&] { return text::number(value) + ", " + text::flag(report); })) return failure();
    // Stored as given, without the clamp that setValueFromText applies.
    value_ = value;
    integer_.reset();
    // Either switch silences the change: the caller's report flag for this one call,
    // changeReporting_ for all of them.
    if (report && changeReporting_) notify(kMessageChanged);
    return success("setNormalizedValue");
}

float Parameter::minimum() noexcept {
    if (!enter("minimum")) return 0.0f;
    return setup_.minimum;
}

float Parameter::maximum() noexcept {
    if (!enter("maximum")) return 0.0f;
    return setup_.maximum;
}

bool Parameter::getDefault(float* value) noexcept {
    if (!enter("getDefault")) return false;
    // The test asks whether a default is set, not whether it is zero, so a default of 0 is still
    // reported. Without one the caller's variable is left alone.
    if (!value || !setup_.defaultValue) return false;
    *value = *setup_.defaultValue;
    return true;
}

bool Parameter::hasAttribute(int32 attribute) noexcept {
    if (!enter("hasAttribute", [&] { return std::to_string(attribute); })) return false;
    // One common bit is enough when several are asked for at once; 0 always gives false.
    return (setup_.attributes & attribute) != 0;
}

float Parameter::convertForward(float value) noexcept {
    if (!enter("convertForward", [&] { return text::number(value); })) return 0.0f;
    return value * converterFactor_;
}

float Parameter::convertBackward(float value) noexcept {
    if (!enter("convertBackward", [&] { return text::number(value); })) return 0.0f;
    // Undoes convertForward: with a factor of 2, 3 becomes 6 there and 6 becomes 3 here.
    return value / converterFactor_;
}

}  // namespace hostsim
