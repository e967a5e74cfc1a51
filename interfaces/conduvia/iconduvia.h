// The service's interfaces: IPluginBase (host lifecycle), IConduvia (channel lookup) and the two
// notification interfaces the host calls on the service.
#pragma once

#include "funknown.h"
#include "host.h"
#include "ichannel.h"

namespace Korvane {

// Lifecycle of a host-created class. The host calls both on one thread.
class IPluginBase : public FUnknown {
public:
    virtual tresult initialize(FUnknown* context) = 0;  // slot 3: context answers IHostServiceProvider
    virtual tresult terminate() = 0;                    // slot 4
};
inline constexpr TUID IPluginBase_iid = uidFromString("{22888DDB-156E-45AE-8358-B34808190625}");

// Project events; the service reads no argument. Notice 2 closes every channel.
class IProjectNotification : public FUnknown {
public:
    virtual void onProjectNotice1() = 0;   // slot 3
    virtual void onProjectNotice2() = 0;   // slot 4
    virtual void onProjectNotice3() = 0;   // slot 5
    virtual void onProjectNotice4() = 0;   // slot 6
    virtual int32 onProjectNotice5() = 0;  // slot 7: 0
};
inline constexpr TUID IProjectNotification_iid = uidFromString("{98F69AC5-578D-4A22-B8E0-2781C06CFF25}");

// Called by the mixer's IMixerGainProperty on its listeners.
class IMixerGainPropertyNotification : public FUnknown {
public:
    virtual tresult onGainPropertyChanged(double value) = 0;  // slot 3
    virtual tresult onGainPropertyDetach() = 0;               // slot 4
};
inline constexpr TUID IMixerGainPropertyNotification_iid = uidFromString("{535599CF-A87E-42D7-89F0-E3967AFBD679}");

}  // namespace Korvane

namespace Korvane::Kep::Pellacor {

// The service. acquireChannel hands out the IChannel of the plug-in's mixer channel without a
// reference; the caller's claim is counted and given back with releaseChannel, not release.
class IConduvia : public FUnknown {
public:
    virtual IChannel* acquireChannel(IPlugInstance* instance) = 0;  // slot 3: null when not found
    virtual int32 reserved() = 0;                                   // slot 4: 0
    virtual tresult releaseChannel(IChannel* channel) = 0;          // slot 5
};
inline constexpr TUID IConduvia_iid = uidFromString("{96233198-47FB-5B4F-AA40-CD8A80F7F733}");

}  // namespace Korvane::Kep::Pellacor
