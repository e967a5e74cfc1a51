// The module's entry points and class factory, driven as a host drives them: through the loaded
// file's exports and the factory's slots, reading the description records by byte offset.
#include <gtest/gtest.h>

#include <conduvia/conduvia.h>

#include <vector>

#include "module_loader.h"
#include "rawslots.h"

namespace {

using namespace Korvane;

// Spelled out in memory order instead of taken from the header's constant, so the raw comparisons
// also check how the identifier is laid out.
constexpr std::uint8_t kClassIdBytes[16] = {0x3E, 0x4A, 0x09, 0x4E, 0x3B, 0x0D, 0x47, 0x75,
                                            0xA6, 0x5E, 0x67, 0x07, 0xA8, 0xA3, 0x70, 0xC9};

class Factory : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(module.loaded()) << module.error(); }
    // The query's reference replaces the caller's, which the test then counts on.
    IPluginFactory3* factory3(IPluginFactory* f) {
        const Owned<IPluginFactory> callers(f);
        auto asked = queryOwned<IPluginFactory3>(f, IPluginFactory3_iid);
        EXPECT_TRUE(asked);
        return asked.abandon();
    }
    ModuleFile module;  // a fresh load per test: the module's process-wide state starts over
};

// The count is not clamped at zero. One stray exit leaves -1, the next init only brings it back to
// 0, and a second init is needed to reach 1, where start-up runs.
TEST_F(Factory, ExitWithoutInitAnswersFalseUntilTheCountRecovers) {
    auto init = module.initDll();
    auto exit = module.exitDll();
    EXPECT_FALSE(exit());  // -1
    EXPECT_TRUE(init());   // back to 0, start-up does not run
    EXPECT_FALSE(exit());  // -1 again
    EXPECT_TRUE(init());
    EXPECT_TRUE(init());  // 1
    EXPECT_TRUE(init());  // 2
    EXPECT_TRUE(exit());  // 1
    EXPECT_TRUE(exit());  // 0: shut-down
}

// The shut-down step forgets the component singleton without releasing it: the next
// makeInstance builds a new one while the old still lives.
TEST_F(Factory, ShutDownForgetsTheComponentOnlyOnTheLastExit) {
    // Two inits, so that the first exit below is not the last one.
    ASSERT_TRUE(module.initDll()());
    ASSERT_TRUE(module.initDll()());
    IPluginFactory* factory = module.getPluginFactory()();
    ASSERT_NE(factory, nullptr);
    void* first = nullptr;
    void* again = nullptr;
    void* after = nullptr;
    ASSERT_EQ(factory->makeInstance(&kConduviaClassId, &FUnknown_iid, &first), kResultOk);
    ASSERT_TRUE(module.exitDll()());  // 2 -> 1: nothing happens
    // The count is still 1 here, so the same component is handed out with a second reference.
    ASSERT_EQ(factory->makeInstance(&kConduviaClassId, &FUnknown_iid, &again), kResultOk);
    EXPECT_EQ(again, first);
    ASSERT_TRUE(module.exitDll()());  // 1 -> 0: gComponent forgotten
    ASSERT_EQ(factory->makeInstance(&kConduviaClassId, &FUnknown_iid, &after), kResultOk);
    // The comparison means something because first is still referenced: its memory cannot have
    // been reused for the new component.
    EXPECT_NE(after, first);
    // The new component has a single reference. The old one has two, from first and again, so its
    // releases answer 1 and then 0 although the module no longer knows it.
    EXPECT_EQ(static_cast<FUnknown*>(after)->release(), 0u);
    EXPECT_EQ(static_cast<FUnknown*>(again)->release(), 1u);
    EXPECT_EQ(static_cast<FUnknown*>(first)->release(), 0u);
    // The factory has its own count, which the shut-down left alone.
    EXPECT_EQ(factory->release(), 0u);
}

TEST_F(Factory, OneFactoryWhileItLivesAndANewOneAfter) {
    IPluginFactory* a = module.getPluginFactory()();
    IPluginFactory* b = module.getPluginFactory()();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // Two references came from the two calls for the factory, so this one makes three.
    EXPECT_EQ(a->addRef(), 3u);
    EXPECT_EQ(a->release(), 2u);
    EXPECT_EQ(b->release(), 1u);
    EXPECT_EQ(a->release(), 0u);

    IPluginFactory* c = module.getPluginFactory()();
    ASSERT_NE(c, nullptr);
    // The new factory may reuse the old address, so the pointers are not compared. A count of 1
    // shows that the class was registered once for this factory, neither lost nor doubled.
    EXPECT_EQ(c->classCount(), 1) << "the class is added again to the new factory";
    ClassDescription d{};
    EXPECT_EQ(c->fillClassDescription(0, &d), kResultOk);
    EXPECT_STREQ(d.className, "Conduvia");
    EXPECT_EQ(c->release(), 0u);
}

// Slots by number, records by offset: what a host built by another compiler relies on.
TEST_F(Factory, DescriptionsThroughRawSlotsAndOffsets) {
    // Kept as void* so that every call goes through a slot number and not through the header's
    // declarations.
    void* f = module.getPluginFactory()();
    ASSERT_NE(f, nullptr);

    // 64 bytes of vendor, 256 of URL, 128 of e-mail and 4 of flags make 452, and the offsets below
    // are the running sums.
    unsigned char factoryDesc[452];
    // A filler other than zero separates bytes the module cleared from bytes it never touched.
    std::memset(factoryDesc, 0xAB, sizeof factoryDesc);
    // Slots 0 to 2 belong to FUnknown, so the factory's own methods start at 3.
    EXPECT_EQ((callSlot<int32, void*>(f, 3, factoryDesc)), kResultOk);
    EXPECT_FALSE(narrowAt(factoryDesc, 0, 64).empty());
    // rfind from position 0 matches only at the start, so this tests the prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(narrowAt(factoryDesc, 64, 256).rfind("http", 0), 0u);
    EXPECT_EQ(narrowAt(factoryDesc, 320, 128).rfind("mailto:", 0), 0u);
    EXPECT_EQ(readAt<int32>(factoryDesc, 448), 0x10);
    // Text fields are zero-filled after their NUL.
    std::size_t nameEnd = narrowAt(factoryDesc, 0, 64).size();
    EXPECT_TRUE(allZero(factoryDesc, nameEnd, 64 - nameEnd));

    EXPECT_EQ((callSlot<int32>(f, 4)), 1);  // classCount

    // Identifier 16, cardinality 4, category 32 and name 64 make 116. The 8 extra bytes reveal a
    // write past the end.
    unsigned char plain[116 + 8];
    std::memset(plain, 0xAB, sizeof plain);
    EXPECT_EQ((callSlot<int32, int32, void*>(f, 5, 0, plain)), kResultOk);
    EXPECT_EQ(std::memcmp(plain, kClassIdBytes, 16), 0);
    EXPECT_EQ(readAt<int32>(plain, 16), 1);
    EXPECT_EQ(narrowAt(plain, 20, 32), "Service");
    // "Service" takes 7 of the 32 bytes; the other 25 must be zero, the NUL included.
    EXPECT_TRUE(allZero(plain, 20 + 7, 32 - 7));
    EXPECT_EQ(narrowAt(plain, 52, 64), "Conduvia");
    EXPECT_EQ(plain[116], 0xAB) << "fillClassDescription writes exactly 116 bytes";

    // The plain record's 116 bytes, then flags 4, subcategories 128 and three texts of 64 each:
    // 440.
    unsigned char ex[440];
    std::memset(ex, 0xAB, sizeof ex);
    EXPECT_EQ((callSlot<int32, int32, void*>(f, 7, 0, ex)), kResultOk);
    // The extended record starts with the plain one byte for byte, zero fill included.
    EXPECT_EQ(std::memcmp(ex, plain, 116), 0);
    EXPECT_EQ(readAt<uint32>(ex, 116), 0u);
    EXPECT_TRUE(allZero(ex, 120, 128)) << "no subcategories";
    EXPECT_TRUE(allZero(ex, 248, 64)) << "classVendor all zero";
    EXPECT_EQ(narrowAt(ex, 312, 64), "1.4.0.1452");
    EXPECT_EQ(narrowAt(ex, 376, 64), "1.0.0");

    // Name, vendor and both versions hold 64 two-byte units, so each takes 128 bytes. The name
    // runs from 52 to 180, and the last text from 568 to 696.
    unsigned char wide[696];
    std::memset(wide, 0xAB, sizeof wide);
    EXPECT_EQ((callSlot<int32, int32, void*>(f, 8, 0, wide)), kResultOk);
    EXPECT_EQ(std::memcmp(wide, kClassIdBytes, 16), 0);
    EXPECT_EQ(readAt<int32>(wide, 16), 1);
    EXPECT_EQ(narrowAt(wide, 20, 32), "Service");
    EXPECT_EQ(wideAt(wide, 52, 64), "Conduvia");
    // Eight characters take 16 bytes, which leaves 112 to be zero.
    EXPECT_TRUE(allZero(wide, 52 + 2 * 8, 128 - 2 * 8));
    EXPECT_EQ(readAt<uint32>(wide, 180), 0u);
    EXPECT_TRUE(allZero(wide, 184, 128));
    EXPECT_TRUE(allZero(wide, 312, 128)) << "empty vendor";
    EXPECT_EQ(wideAt(wide, 440, 64), "1.4.0.1452");
    EXPECT_EQ(wideAt(wide, 568, 64), "1.0.0");

    // Slot 9: receiveHostContext answers E_NOTIMPL; slot 2: release.
    EXPECT_EQ((callSlot<int32, void*>(f, 9, nullptr)), kNotImplemented);
    EXPECT_EQ((callSlot<uint32>(f, 2)), 0u);
}

TEST_F(Factory, FillOperationsRejectBadIndexAndNullWithoutWriting) {
    IPluginFactory3* f = factory3(module.getPluginFactory()());
    ASSERT_NE(f, nullptr);
    // Unlike the class operations below, this one answers success for a null record.
    EXPECT_EQ(f->fillFactoryDescription(nullptr), kResultOk);
    // With one class, index 1 is the first one past the end, and -1 catches a check that tests
    // only the upper bound.
    for (int32 index : {-1, 1, 1000}) {
        ClassDescription plain;
        ClassDescriptionEx ex;
        ClassDescriptionWide wide;
        std::memset(&plain, 0x5A, sizeof plain);
        std::memset(&ex, 0x5A, sizeof ex);
        std::memset(&wide, 0x5A, sizeof wide);
        EXPECT_EQ(f->fillClassDescription(index, &plain), kInvalidArgument) << index;
        EXPECT_EQ(f->fillClassDescriptionEx(index, &ex), kInvalidArgument) << index;
        EXPECT_EQ(f->fillClassDescriptionWide(index, &wide), kInvalidArgument) << index;
        // One byte of each record is sampled: the first of the plain one and the last of the two
        // longer ones, at 440 - 1 and 696 - 1.
        EXPECT_EQ(reinterpret_cast<unsigned char*>(&plain)[0], 0x5A);
        EXPECT_EQ(reinterpret_cast<unsigned char*>(&ex)[439], 0x5A);
        EXPECT_EQ(reinterpret_cast<unsigned char*>(&wide)[695], 0x5A);
    }
    // Index 0 is valid, so the null pointer alone causes the refusal.
    EXPECT_EQ(f->fillClassDescription(0, nullptr), kInvalidArgument);
    EXPECT_EQ(f->fillClassDescriptionEx(0, nullptr), kInvalidArgument);
    EXPECT_EQ(f->fillClassDescriptionWide(0, nullptr), kInvalidArgument);
    EXPECT_EQ(f->release(), 0u);
}

TEST_F(Factory, QueryInterfaceAnswersEachFactoryIdentifier) {
    IPluginFactory* f = module.getPluginFactory()();
    ASSERT_NE(f, nullptr);
    for (const TUID* iid : {&IPluginFactory_iid, &IPluginFactory2_iid, &IPluginFactory3_iid, &FUnknown_iid}) {
        const auto answer = queryOwned<FUnknown>(f, *iid);
        EXPECT_EQ(static_cast<void*>(answer.get()), static_cast<void*>(f)) << "the main pointer";
    }
    void* internal = nullptr;
    ASSERT_EQ(f->queryInterface(IPluginFactoryInternal_iid, &internal), kResultOk);
    EXPECT_NE(internal, static_cast<void*>(f));
    EXPECT_EQ(f->addRef(), 3u) << "the second pointer counts on the same object";
    EXPECT_EQ(static_cast<FUnknown*>(internal)->release(), 2u);
    {
        const auto viaInternal = queryOwned<IPluginFactory>(static_cast<FUnknown*>(internal), IPluginFactory_iid);
        EXPECT_EQ(viaInternal.get(), f);
    }

    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(f->queryInterface(IDependent_iid, &none), kNoInterface);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(f->release(), 1u);
    EXPECT_EQ(f->release(), 0u);
}

TEST_F(Factory, MakeInstanceAnswersTheComponentOrNothing) {
    IPluginFactory* f = module.getPluginFactory()();
    ASSERT_NE(f, nullptr);
    // A well-formed identifier that no class is registered under: the answer is kNoInterface, not
    // the kInvalidArgument given for null arguments.
    const TUID unknownClass = uidFromString("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(f->makeInstance(&unknownClass, &FUnknown_iid, &out), kNoInterface);
    EXPECT_EQ(out, nullptr);

    // Null arguments are refused; a non-null out-pointer is cleared.
    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(f->makeInstance(nullptr, &FUnknown_iid, &out), kInvalidArgument);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(f->makeInstance(&kConduviaClassId, nullptr, &out), kInvalidArgument);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(f->makeInstance(&kConduviaClassId, &FUnknown_iid, nullptr), kInvalidArgument);

    // An identifier the component does not answer: created and destroyed again.
    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(f->makeInstance(&kConduviaClassId, &IPluginFactory_iid, &out), kNoInterface);
    EXPECT_EQ(out, nullptr);

    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(f->makeInstance(&kConduviaClassId, &Kep::Pellacor::IConduvia_iid, &a), kResultOk);
    // Each successful request adds a reference even when it returns the existing component, so the
    // count is now 2.
    ASSERT_EQ(f->makeInstance(&kConduviaClassId, &Kep::Pellacor::IConduvia_iid, &b), kResultOk);
    EXPECT_EQ(a, b) << "one component while it lives";
    // A living component keeps its count through a refused request.
    out = nullptr;
    EXPECT_EQ(f->makeInstance(&kConduviaClassId, &IPluginFactory_iid, &out), kNoInterface);
    auto* conduvia = static_cast<FUnknown*>(a);
    // Two requests plus this addRef give 3. Had the refused request leaked a reference this would
    // read 4, and had it dropped one, 2.
    EXPECT_EQ(conduvia->addRef(), 3u);
    EXPECT_EQ(conduvia->release(), 2u);
    EXPECT_EQ(conduvia->release(), 1u);
    EXPECT_EQ(conduvia->release(), 0u);

    // After the last release a new component is built.
    void* c = nullptr;
    ASSERT_EQ(f->makeInstance(&kConduviaClassId, &FUnknown_iid, &c), kResultOk);
    // A first release answering 0 shows that the new component began with just the one reference
    // handed out.
    EXPECT_EQ(static_cast<FUnknown*>(c)->release(), 0u);
    EXPECT_EQ(f->release(), 0u);
}

// The callbacks are plain function pointers and cannot carry state, so they record into a global:
// which one ran, and with what context.
std::vector<std::pair<int, FUnknown*>> gCallbackCalls;
void firstCallback(FUnknown* context) { gCallbackCalls.push_back({1, context}); }
void secondCallback(FUnknown* context) { gCallbackCalls.push_back({2, context}); }

TEST_F(Factory, ReceiveHostContextCallsEveryCallbackInOrder) {
    IPluginFactory3* f = factory3(module.getPluginFactory()());
    ASSERT_NE(f, nullptr);
    // The list outlives a single test, so entries from a repeated run must not count here.
    gCallbackCalls.clear();
    auto* context = reinterpret_cast<FUnknown*>(0x1234);  // passed on unchanged, never called
    // The same answer comes with and without callbacks, so the result does not tell a host whether
    // anything was called.
    EXPECT_EQ(f->receiveHostContext(context), kNotImplemented);
    EXPECT_TRUE(gCallbackCalls.empty());

    void* out = nullptr;
    ASSERT_EQ(f->queryInterface(IPluginFactoryInternal_iid, &out), kResultOk);
    // The cast must name the interface that was asked for, because this address differs from f.
    auto* internal = static_cast<IPluginFactoryInternal*>(out);
    internal->addHostContextCallback(&firstCallback);
    internal->addHostContextCallback(nullptr);  // ignored
    internal->addHostContextCallback(&secondCallback);
    internal->addHostContextCallback(&firstCallback);  // twice: called twice
    EXPECT_EQ(f->receiveHostContext(context), kNotImplemented);
    // Registration order is kept and duplicates are not merged, so the first callback appears at
    // both ends.
    const std::vector<std::pair<int, FUnknown*>> expected{{1, context}, {2, context}, {1, context}};
    EXPECT_EQ(gCallbackCalls, expected);
    // Both pointers share one count: this release leaves 1, and the next one destroys the factory.
    EXPECT_EQ(internal->release(), 1u);
    EXPECT_EQ(f->release(), 0u);
}

}  // namespace
