// White-box: the parameter index, which no interface shows directly.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>

#include "channel/channel.h"
#include "channel/paramtable.h"

namespace Korvane::Conduvia {
namespace {

using namespace Kep::Pellacor;

TEST(ParamTable, EachOfTheNinetyEightIdentifiersHasOneSlotInTableOrder) {
    int single = 0, indexedIds = 0;
    for (const ChannelParamDef& row : gParamDefs) {
        if (row.count == 0) ++single;
        indexedIds += static_cast<int>(row.count);
    }
    EXPECT_EQ(single, 26);
    EXPECT_EQ(single + indexedIds, kParamSlotCount);
    EXPECT_EQ(gParamDefs[0].id, 0u) << "volume is the first row";

    std::set<uint32> ids;
    for (int slot = 0; slot < kParamSlotCount; ++slot) {
        const uint32 id = gParamSlots[slot].id;
        ids.insert(id);
        EXPECT_EQ(paramSlotOf(id), slot) << id;
        const ChannelParamDef& row = paramRowOf(slot);
        EXPECT_EQ(findParamDef(id), &row) << id;
        EXPECT_TRUE(id == row.id || (id > row.id && id < row.id + row.count)) << id;
        if (slot > 0) {
            EXPECT_LT(gParamSlots[slot - 1].id, id) << "slots follow the table";
        }
    }
    EXPECT_EQ(ids.size(), 98u);

    // subscribe visits every slot once.
    std::set<int> visited(std::begin(gSubscribeOrder), std::end(gSubscribeOrder));
    EXPECT_EQ(visited.size(), 98u);
    EXPECT_EQ(gParamSlots[gSubscribeOrder[0]].id, 84002u) << "the order of earlier releases";
    EXPECT_EQ(gParamSlots[gSubscribeOrder[kParamSlotCount - 1]].id, 26002u);
}

TEST(ParamTable, LookupFindsRowsAndInstances) {
    struct Case {
        uint32 id;
        int64 rowId;  // -1: no row
        const char* key;
    };
    const Case cases[] = {
        {0, 0, "volume"},
        {4, 4, "inputGain"},
        {21000, 21000, "on"},
        {21007, 21000, "on"},
        {21008, -1, nullptr},
        {70003, 70003, "on"},
        {70010, 70003, "on"},
        {70011, -1, nullptr},
        {84000, 84000, "panner:panX"},
        {84003, 84000, "panner:panX"},
        {84004, -1, nullptr},
        {50004, 50004, "listen"},
        {70002, 70002, "outputBusEnable"},
    };
    for (const Case& c : cases) {
        const ChannelParamDef* row = findParamDef(c.id);
        if (c.rowId < 0) {
            EXPECT_EQ(row, nullptr) << c.id;
            continue;
        }
        ASSERT_NE(row, nullptr) << c.id;
        EXPECT_EQ(row->id, static_cast<uint32>(c.rowId)) << c.id;
        EXPECT_STREQ(row->key, c.key) << c.id;
    }
    // Negative identifiers arrive as large unsigned ones.
    for (uint32 gap : {1u, 2u, 3u, 13u, 0xFFFFFFFFu, 9999u, 10004u, 10101u, 20000u, 20001u, 30002u, 50003u, 70000u,
                       80000u, 80001u, 90000u, static_cast<uint32>(-1), static_cast<uint32>(-21000)})
        EXPECT_EQ(findParamDef(gap), nullptr) << gap;
}

// The index answers every number, not only the sampled ones: each identifier of the whole range
// the table spans, and numbers spread over the rest, find their slot or none.
TEST(ParamTable, EveryNumberFindsItsSlotOrNone) {
    std::map<uint32, int> slots;
    for (int slot = 0; slot < kParamSlotCount; ++slot) slots[gParamSlots[slot].id] = slot;
    auto expected = [&](uint32 id) {
        const auto found = slots.find(id);
        return found == slots.end() ? kNoSlot : found->second;
    };
    int wrong = 0;
    for (uint32 id = 0; id <= 100000; ++id) wrong += paramSlotOf(id) != expected(id);
    for (uint64 id = 100001; id <= 0xFFFFFFFFull; id += 65521) wrong += paramSlotOf(static_cast<uint32>(id)) != kNoSlot;
    EXPECT_EQ(wrong, 0);
}

// subscribe makes room for the identifiers its groups select before it changes anything: a count
// too small would leave it to grow a list where it may no longer fail. Every mask of the eleven
// group bits, and bits no group has, against a count over the slots.
TEST(ParamTable, IdentifiersInGroupsCountsEverySelectedSlot) {
    int wrong = 0;
    for (uint64 mask = 0; mask < 0x800; ++mask) {
        for (const uint64 extra : {uint64{0}, uint64{0x2}, uint64{1} << 11, uint64{1} << 63}) {
            const uint64 groups = mask | extra;
            std::size_t expected = 0;
            for (int slot = 0; slot < kParamSlotCount; ++slot) expected += (paramRowOf(slot).group & groups) ? 1 : 0;
            wrong += identifiersInGroups(groups) != expected;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(identifiersInGroups(kGroupAll), 98u);
    EXPECT_EQ(identifiersInGroups(kGroupSends), 48u);
}

TEST(ParamTable, RowsKeepTheirDeliberateOddities) {
    EXPECT_STREQ(findParamDef(70002)->section, "") << "outputBusEnable lives on the channel node";
    EXPECT_EQ(findParamDef(70002)->group, kGroupDirectRouting);
    EXPECT_STREQ(findParamDef(70001)->section, "DirectRouting");
    for (uint32 pan : {10000u, 10001u, 10002u, 10003u, 10100u}) {
        const ChannelParamDef* row = findParamDef(pan);
        EXPECT_TRUE(!row->title[0] && !row->shortTitle[0] && !row->units[0]) << pan;
        EXPECT_EQ(row->group, kGroupPanner);
    }
    // Every row carries exactly one group bit, never the unassigned 0x2 or the meter bit.
    for (const ChannelParamDef& row : gParamDefs) {
        EXPECT_EQ(row.group & (row.group - 1), 0u) << row.id;
        EXPECT_EQ(row.group & (0x2 | kGroupMeters), 0u) << row.id;
    }
}

}  // namespace
}  // namespace Korvane::Conduvia
