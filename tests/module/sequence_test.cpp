// The fuzz driver's sequences of host events and plug-in calls, made by a seeded generator
// instead, against the module file: deterministic, natively and under wine against conduvia.dll.
// Each sequence builds its own host, starts a component through the entry points, checks every
// step against the model of the contract (answers, what each observer hears, registrations,
// references) and ends with everything given back.
#include <gtest/gtest.h>

#include <cstdint>

#include "model/session.h"
#include "module_loader.h"

namespace {

constexpr std::size_t kStepsPerSequence = 300;
constexpr std::size_t kChoicesPerSequence = 8192;

// Runs the sequences of seeds first .. first + count - 1 in one load of the module; stops at the
// first that fails and shows its steps.
void runSeeds(std::uint64_t first, std::uint64_t count) {
    ModuleFile module;
    ASSERT_TRUE(module.loaded()) << module.path() << ": " << module.error();
    const EntryPoints entry = module.entryPoints();
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        sequence::SeededSource source(seed, kChoicesPerSequence);
        sequence::Session session(source, entry);
        if (!session.run(kStepsPerSequence)) {
            ADD_FAILURE() << "seed " << seed << ": " << session.failure() << "\nsteps:\n" << session.trace();
            return;
        }
    }
}

TEST(Sequences, Seeds1To300) { runSeeds(1, 300); }
TEST(Sequences, Seeds301To600) { runSeeds(301, 300); }
TEST(Sequences, Seeds601To900) { runSeeds(601, 300); }
TEST(Sequences, Seeds901To1200) { runSeeds(901, 300); }

}  // namespace
