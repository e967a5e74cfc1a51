// Everything a plug-in or host needs to talk to the module.
#pragma once

#include "factory.h"
#include "funknown.h"
#include "host.h"
#include "ichannel.h"
#include "iconduvia.h"
#include "owned.h"
