// An example plug-in-side class: it follows the volume and the meters of the mixer channel that
// holds its plug-in. It uses only the public headers and builds as C++17.
//
// Contract: every call comes on the host thread that drives the plug-in, one at a time, like the
// channel's own calls. The follower is owned by its plug-in; the channel borrows it as an observer.
#pragma once

#include <string>

#include <conduvia/ichannel.h>
#include <conduvia/iconduvia.h>

namespace example {

class LevelFollower final : public Korvane::Kep::Pellacor::IChannelObserver {
public:
    // service: borrowed, must outlive the follower. instance: the pointer the plug-in's object
    // answers when the host queries it for IPlugInstance.
    LevelFollower(Korvane::Kep::Pellacor::IConduvia& service, Korvane::IPlugInstance* instance) noexcept;
    ~LevelFollower();  // detaches
    LevelFollower(const LevelFollower&) = delete;
    LevelFollower& operator=(const LevelFollower&) = delete;

    // Acquires the channel, reads and formats the volume and subscribes to the strip group and the
    // meters. False when the service finds no channel for the instance or refuses the observer.
    bool attach() noexcept;
    // Unsubscribes and gives the claim back; nothing when not attached.
    void detach() noexcept;

    bool attached() const noexcept { return channel_ != nullptr; }
    // The last volume heard (normalized) and the host's text for it.
    double volume() const noexcept { return volume_; }
    const std::string& volumeText() const noexcept { return volumeText_; }
    // The highest level of the last meter poll, and how many polls arrived.
    float peak() const noexcept { return peak_; }
    int meterUpdates() const noexcept { return meterUpdates_; }
    // True once the channel told the follower it closed; the follower has then detached itself.
    bool channelClosed() const noexcept { return closed_; }

    // IChannelObserver. The channel never calls the FUnknown slots; the follower is not
    // reference-counted (its plug-in owns it), so addRef and release only answer 1.
    Korvane::tresult queryInterface(const Korvane::TUID& iid, void** obj) noexcept override;
    Korvane::uint32 addRef() noexcept override { return 1; }
    Korvane::uint32 release() noexcept override { return 1; }
    Korvane::tresult onParametersChanged(Korvane::uint32 channelTag,
                                         const Korvane::Kep::Pellacor::ParameterChange* changes,
                                         Korvane::int32 count) noexcept override;
    Korvane::tresult onMeterLevels(Korvane::uint32 channelTag, const float* levels,
                                   Korvane::int32 count) noexcept override;
    Korvane::tresult onChannelClosed(Korvane::uint32 channelTag) noexcept override;

private:
    void takeVolume(double volume) noexcept;

    Korvane::Kep::Pellacor::IConduvia& service_;
    Korvane::IPlugInstance* instance_;
    Korvane::Kep::Pellacor::IChannel* channel_ = nullptr;  // a claim, not a reference
    double volume_ = 0.0;
    std::string volumeText_;
    float peak_ = 0.0f;
    int meterUpdates_ = 0;
    bool closed_ = false;
};

}  // namespace example
