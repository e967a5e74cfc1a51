// Everything a test needs from hostsim.
#pragma once

#include "calllog.h"
#include "changehub.h"
#include "context.h"
#include "failure.h"
#include "host.h"
#include "idle.h"
#include "meter.h"
#include "mixer.h"
#include "node.h"
#include "object.h"
#include "observer.h"
#include "parameter.h"
#include "shape.h"
