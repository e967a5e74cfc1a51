#include "level_follower.h"

namespace example {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

namespace {

// The strip group brings volume changes; the meters bring levels on the host's idle callback.
constexpr uint64 kFollowedGroups = kGroupStrip | kGroupMeters;

// The channel's texts are UTF-16; the host's display texts of a volume are ASCII.
std::string narrow(const char16* text) {
    std::string out;
    for (int i = 0; i < kTextLength && text[i] != 0; ++i)
        out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
    return out;
}

}  // namespace

LevelFollower::LevelFollower(IConduvia& service, IPlugInstance* instance) noexcept
    : service_(service), instance_(instance) {}

LevelFollower::~LevelFollower() { detach(); }

bool LevelFollower::attach() noexcept {
    if (channel_) return true;
    IChannel* channel = service_.acquireChannel(instance_);
    if (!channel) return false;
    channel_ = channel;
    closed_ = false;
    double volume = 0.0;
    if (channel->readParameter(kVolume, &volume) == kResultOk) takeVolume(volume);
    // One entry for both groups: one unsubscribe ends it, and onChannelClosed comes once.
    if (channel->subscribe(this, kFollowedGroups) != kResultOk) {
        channel_ = nullptr;
        service_.releaseChannel(channel);
        return false;
    }
    return true;
}

void LevelFollower::detach() noexcept {
    if (!channel_) return;
    IChannel* channel = channel_;
    channel_ = nullptr;
    channel->unsubscribe(this);
    // S_FALSE when a project notice or terminate already ended the claim; the pointer is only compared.
    service_.releaseChannel(channel);
}

tresult LevelFollower::queryInterface(const TUID& iid, void** obj) noexcept {
    if (!obj) return kInvalidArgument;
    *obj = iid == FUnknown_iid ? static_cast<FUnknown*>(this) : nullptr;
    return *obj ? kResultOk : kNoInterface;
}

void LevelFollower::takeVolume(double volume) noexcept {
    volume_ = volume;
    char16 text[kTextLength] = {};
    if (channel_ && channel_->formatParameter(kVolume, volume, text) == kResultOk) {
        try {
            volumeText_ = narrow(text);
        } catch (...) {
            volumeText_.clear();  // out of memory: no text rather than an exception into the module
        }
    }
}

tresult LevelFollower::onParametersChanged(uint32, const ParameterChange* changes, int32 count) noexcept {
    for (int32 i = 0; i < count; ++i)
        if (changes[i].id == kVolume) takeVolume(changes[i].value);
    return kResultOk;
}

tresult LevelFollower::onMeterLevels(uint32, const float* levels, int32 count) noexcept {
    float peak = 0.0f;
    for (int32 i = 0; i < count; ++i)
        if (levels[i] > peak) peak = levels[i];
    peak_ = peak;
    ++meterUpdates_;
    return kResultOk;
}

// The channel is alive for the length of this call, but after a project notice or terminate it may
// go right after: detach now, from inside the call, and never touch the pointer again.
tresult LevelFollower::onChannelClosed(uint32) noexcept {
    closed_ = true;
    detach();
    return kResultOk;
}

}  // namespace example
