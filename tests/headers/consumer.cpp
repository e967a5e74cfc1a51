// A plug-in's translation unit as the header check compiles it: every public header, an observer
// implemented the way a plug-in does, and the identifiers used where only constants may stand.
#include <conduvia/conduvia.h>

namespace {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

class Follower final : public IChannelObserver {
public:
    tresult queryInterface(const TUID& iid, void** obj) override {
        *obj = (iid == FUnknown_iid) ? this : nullptr;
        return *obj ? kResultOk : kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult onParametersChanged(uint32, const ParameterChange* changes, int32 count) override {
        last = count > 0 ? changes[0].value : last;
        return kResultOk;
    }
    tresult onMeterLevels(uint32, const float*, int32) override { return kResultOk; }
    tresult onChannelClosed(uint32) override { return kResultOk; }

    double last = 0.0;
};

// Identifiers are constant expressions: usable as case labels' sources and in static_assert.
constexpr TUID kChannelId = IChannel_iid;
static_assert(kChannelId.bytes[0] == 0x16 && kChannelId.bytes[15] == 0x44);
static_assert(uidFromString("{96233198-47FB-5B4F-AA40-CD8A80F7F733}") == IConduvia_iid);
static_assert(!(IConduvia_iid == IChannel_iid));
static_assert(sizeof(void*) == 8, "the module is 64-bit only");

template <uint32 Id>
constexpr uint32 identifierOf() {
    return Id;
}
static_assert(identifierOf<kSendVolume + 2>() == 22002);

}  // namespace

double followerValue() {
    Follower follower;
    Owned<IChannelObserver> held = Owned<IChannelObserver>::share(&follower);
    Owned<FUnknown> unknown = queryOwned<FUnknown>(held.get(), FUnknown_iid);
    return unknown ? follower.last : 0.0;
}
