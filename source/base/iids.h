// Every interface identifier the module answers, as constant FUIDs, and who answers it:
//   FUnknown           every object of the module
//   IDependent         Component, Channel            FObject identity  Component, Channel
//   IPluginBase, IConduvia, IProjectNotification, IMixerGainPropertyNotification   Component
//   IChannel, IIdleHandler                                                          Channel
//   IPluginFactory, IPluginFactory2, IPluginFactory3, IPluginFactoryInternal        CPluginFactory
#pragma once

#include "base/fuid.h"
#include "conduvia/factory.h"
#include "conduvia/iconduvia.h"

namespace Korvane {

inline const FUID kFUnknownIid{FUnknown_iid};
inline const FUID kIDependentIid{IDependent_iid};
inline const FUID kIPluginBaseIid{IPluginBase_iid};
inline const FUID kIConduviaIid{Kep::Pellacor::IConduvia_iid};
inline const FUID kIProjectNotificationIid{IProjectNotification_iid};
inline const FUID kIMixerGainPropertyNotificationIid{IMixerGainPropertyNotification_iid};
inline const FUID kIChannelIid{Kep::Pellacor::IChannel_iid};
inline const FUID kIIdleHandlerIid{IIdleHandler_iid};
inline const FUID kIPluginFactoryIid{IPluginFactory_iid};
inline const FUID kIPluginFactory2Iid{IPluginFactory2_iid};
inline const FUID kIPluginFactory3Iid{IPluginFactory3_iid};
inline const FUID kIPluginFactoryInternalIid{IPluginFactoryInternal_iid};

// Identifies FObject itself: all zero until static initialisation fills it with generateNew,
// so it differs in every process and nothing outside the module can know it.
extern FUID gFObjectIid;

}  // namespace Korvane
