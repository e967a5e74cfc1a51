// Each measured operation of the module and, beside it, the bare host calls that the operation
// cannot avoid, made directly on the same hostsim objects. main.cpp pairs them into the table.
#pragma once

#include <benchmark/benchmark.h>

namespace bench {

// readParameter of a subscribed parameter (resolution cache) and of an unsubscribed one (walk).
void readCached(benchmark::State& state);
void readCachedBare(benchmark::State& state);
void readWalk(benchmark::State& state);
void readWalkBare(benchmark::State& state);

// update of a subscribed parameter, dispatched to state.range(0) observers.
void dispatch(benchmark::State& state);
void dispatchBare(benchmark::State& state);
// The observer calls of that dispatch alone, without the host calls.
void dispatchObserverCalls(benchmark::State& state);

// acquireChannel of a cached channel: state.range(0) host channels of 8 occupied insert slots,
// the plug-in in the last slot of the last channel.
void acquireCached(benchmark::State& state);
void acquireCachedBare(benchmark::State& state);

// releaseChannel with state.range(0) channels cached, of 16 channels a plug-in kept alive after
// giving them back: each pointer is looked up and found nowhere. No host call.
void releaseUncached(benchmark::State& state);

// The mixer's gain changes, state.range(0) cached channels with one strip observer each; beside
// it the observer calls alone.
void mixerGain(benchmark::State& state);
void mixerGainBare(benchmark::State& state);

// subscribe with the groups of state.range(0) identifiers (1: selection, 10: strip, 98: every
// group with the pan type and the meter), then unsubscribe.
void subscribeGroups(benchmark::State& state);
void subscribeGroupsBare(benchmark::State& state);

// One onIdle meter poll of a 24-channel meter with state.range(0) meter observers.
void meterPoll(benchmark::State& state);
void meterPollBare(benchmark::State& state);

}  // namespace bench
