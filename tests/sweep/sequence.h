// A sequence of plug-in calls and host events against a host that may fail, drawn from a source:
// the seeded-sequence scenario of the sweep and the fuzz driver's failing-host inputs.
#pragma once

#include "model/source.h"
#include "run.h"

namespace sweep {

// Builds the mixer, starts the component and plays at most steps steps, then tears down; every
// problem lands in the run.
void playSequence(Run& run, sequence::Source& source, int steps = 60);

}  // namespace sweep
