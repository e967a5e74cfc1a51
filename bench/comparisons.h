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

// acquireChannel of a cached channel: 64 host channels of 8 occupied insert slots, the plug-in in
// the last slot of the last channel.
void acquireCached(benchmark::State& state);
void acquireCachedBare(benchmark::State& state);

// subscribe with every group (98 identifiers, the pan type and the meter), then unsubscribe.
void subscribeAll(benchmark::State& state);
void subscribeAllBare(benchmark::State& state);

// One onIdle meter poll of a 24-channel meter with one meter observer.
void meterPoll(benchmark::State& state);
void meterPollBare(benchmark::State& state);

}  // namespace bench
