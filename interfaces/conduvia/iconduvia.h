// The service's interfaces: IPluginBase (host lifecycle), IConduvia (channel lookup) and the two
// notification interfaces the host calls on the service.
#pragma once

#include "funknown.h"
#include "host.h"
#include "ichannel.h"

namespace Korvane {

// Lifecycle of a host-created class; the host calls both on one thread, never beside the
// service's other operations.
class IPluginBase : public FUnknown {
public:
    // context must answer IHostServiceProvider; the module keeps that reference process-wide until
    // it is unloaded or the next initialize replaces it. S_OK when both host services were found;
    // S_FALSE when the context answers no provider and none is kept, or a service is missing (the
    // service then finds no channel); E_INVALIDARG for a null context, nothing changed.
    virtual tresult initialize(FUnknown* context) = 0;  // slot 3
    // Closes and releases every channel (each observer hears onChannelClosed), drops the gain
    // listener and both services; always S_OK. initialize may follow again.
    virtual tresult terminate() = 0;  // slot 4

protected:
    ~IPluginBase() = default;
};
inline constexpr TUID IPluginBase_iid = uidFromString("{22888DDB-156E-45AE-8358-B34808190625}");

// Project events from the host; the service reads no argument. Notice 2 closes and releases every
// channel, as terminate does; the others do nothing.
class IProjectNotification : public FUnknown {
public:
    virtual void onProjectNotice1() = 0;   // slot 3
    virtual void onProjectNotice2() = 0;   // slot 4
    virtual void onProjectNotice3() = 0;   // slot 5
    virtual void onProjectNotice4() = 0;   // slot 6
    virtual int32 onProjectNotice5() = 0;  // slot 7: 0

protected:
    ~IProjectNotification() = default;
};
inline constexpr TUID IProjectNotification_iid = uidFromString("{98F69AC5-578D-4A22-B8E0-2781C06CFF25}");

// Called by the mixer's IMixerGainProperty on the listener that initialize registered.
class IMixerGainPropertyNotification : public FUnknown {
public:
    // Passes the value to every open channel (see IChannelObserver::onParametersChanged); S_OK.
    virtual tresult onGainPropertyChanged(double value) = 0;  // slot 3
    // Removes the service's listener from the mixer; S_OK.
    virtual tresult onGainPropertyDetach() = 0;  // slot 4

protected:
    ~IMixerGainPropertyNotification() = default;
};
inline constexpr TUID IMixerGainPropertyNotification_iid = uidFromString("{535599CF-A87E-42D7-89F0-E3967AFBD679}");

}  // namespace Korvane

namespace Korvane::Kep::Pellacor {

// The service: one object per process, created by the host through the module's factory and kept
// for as long as the host runs. Its operations run on a host thread, one at a time, never beside
// initialize or terminate; each may be called from inside an observer call.
class IConduvia : public FUnknown {
public:
    // instance must be exactly the pointer that the plug-in's object answers when the host queries
    // it for IPlugInstance. Returns the IChannel of the mixer channel whose "Inserts" hold that
    // object, with one claim counted for the caller and no reference; every plug-in of one host
    // channel gets the same pointer. Null when the instance is null or unknown to the host, the
    // service is not initialized, or no insert slot holds it; nothing is counted then.
    virtual IChannel* acquireChannel(IPlugInstance* instance) = 0;  // slot 3
    // Reserved: 0.
    virtual int32 reserved() = 0;  // slot 4
    // Gives one claim back. S_OK; the last claim closes the channel (its observers hear
    // onChannelClosed) and drops the service's reference. S_FALSE for null or a pointer the service
    // does not count (already given back, or ended by a project notice or terminate): the pointer
    // is compared only, never called, so a stale one is safe here.
    virtual tresult releaseChannel(IChannel* channel) = 0;  // slot 5

protected:
    ~IConduvia() = default;
};
inline constexpr TUID IConduvia_iid = uidFromString("{96233198-47FB-5B4F-AA40-CD8A80F7F733}");

}  // namespace Korvane::Kep::Pellacor
