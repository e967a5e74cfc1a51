// One plug-in's whole session, as the workstation and a plug-in drive it: find the channel, read
// and write a parameter, hear a host change, give the channel back.
#include "module_fixture.h"

namespace {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

using EndToEnd = ModuleHost;

TEST_F(EndToEnd, PlugInFindsItsChannelReadsWritesAndHearsChanges) {
    IChannel* channel = acquire();
    ASSERT_NE(channel, nullptr);
    hostsim::Parameter& volume = host.mixer().channel("Audio 1").param("volume");

    ASSERT_EQ(channel->writeParameter(kVolume, 0.25, kEditBegin), kResultOk);
    ASSERT_EQ(channel->writeParameter(kVolume, 0.5, kEditEnd), kResultOk);
    EXPECT_FLOAT_EQ(volume.value(), 0.5f);
    EXPECT_FALSE(volume.editOpen());
    double read = -1;
    ASSERT_EQ(channel->readParameter(kVolume, &read), kResultOk);
    EXPECT_EQ(read, 0.5);

    hostsim::RecordingObserver observer;
    ASSERT_EQ(channel->subscribe(&observer, kGroupStrip), kResultOk);
    volume.hostSet(0.75f);
    ASSERT_EQ(observer.changes().size(), 1u);
    EXPECT_EQ(observer.changes()[0].id, uint32{kVolume});
    EXPECT_EQ(observer.changes()[0].value, 0.75);

    EXPECT_EQ(channel->unsubscribe(&observer), kResultOk);
    EXPECT_EQ(conduvia->releaseChannel(channel), kResultOk);
    EXPECT_EQ(observer.count(hostsim::ObserverCall::Kind::channelClosed), 0u) << "unsubscribed before";
    EXPECT_EQ(observer.unexpectedCalls(), 0);
}

}  // namespace
