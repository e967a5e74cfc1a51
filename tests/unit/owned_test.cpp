// The public reference holder: every reference it takes it gives back exactly once, whatever
// moves and resets come between.
#include <gtest/gtest.h>

#include <utility>

#include "conduvia/host.h"
#include "conduvia/owned.h"

namespace {

using namespace Korvane;

// Stands in for a reference-counted object and exposes its count, so the test can read after each
// step how many references the holders have. release only lowers the number and deletes nothing,
// which lets the objects live on the stack and be inspected after their last holder is gone.
class Counted final : public FUnknown {
public:
    tresult queryInterface(const TUID& iid, void** obj) override {
        *obj = iid == FUnknown_iid ? this : nullptr;
        if (!*obj) return kNoInterface;
        ++count;
        return kResultOk;
    }
    uint32 addRef() override { return static_cast<uint32>(++count); }
    uint32 release() override { return static_cast<uint32>(--count); }
    int count = 1;  // the creator's own
};

TEST(Owned, GivesBackWhatItTookOnceThroughMovesAndResets) {
    Counted a, b;
    {
        Owned<FUnknown> shared = Owned<FUnknown>::share(&a);
        EXPECT_EQ(a.count, 2) << "share takes a reference of its own";
        Owned<FUnknown> moved(std::move(shared));
        EXPECT_FALSE(shared);
        Owned<FUnknown> assigned;
        assigned = std::move(moved);
        Owned<FUnknown>& same = assigned;
        assigned = std::move(same);  // onto itself: nothing happens
        EXPECT_EQ(a.count, 2);
        // Raises b from 1 to 2, so that the holder has a reference to adopt and the creator's own
        // remains after reset.
        b.addRef();
        assigned = Owned<FUnknown>::adopt(&b);  // gives a's back, takes over b's
        EXPECT_EQ(a.count, 1);
        EXPECT_EQ(b.count, 2) << "adopt takes over the caller's reference without another";
        assigned.reset();
        EXPECT_EQ(b.count, 1);
        // The successful query itself raises a from 1 to 2; the holder must keep that reference
        // without adding another.
        assigned = queryOwned<FUnknown>(&a, FUnknown_iid);
        EXPECT_EQ(a.count, 2);
        EXPECT_FALSE(queryOwned<FUnknown>(&a, IPlugInstance_iid)) << "no S_OK, no object";
        EXPECT_FALSE(Owned<FUnknown>::share(nullptr));
    }
    // Leaving the block destroyed assigned, which took a from 2 back to 1.
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(b.count, 1);
    FUnknown* kept = Owned<FUnknown>::share(&a).abandon();
    EXPECT_EQ(kept, &a);
    EXPECT_EQ(a.count, 2) << "abandon hands the reference over unreleased";
}

}  // namespace
