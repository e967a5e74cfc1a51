// One sequence of host events and plug-in calls against the module, made from the choices of a
// Source: it builds a hostsim mixer, starts the component through the module's entry points, runs
// steps, and after every step compares what the interfaces and hostsim's accounting show with
// the model. The fuzz driver runs it in-process with a white-box check added; the sequence test
// runs it against the loaded module file. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <conduvia/conduvia.h>
#include <hostsim/hostsim.h>

#include "model.h"
#include "observer.h"
#include "source.h"
#include "startup.h"
#include "walk.h"

namespace sequence {

class Session;

// A check of the module's internals, for drivers that link its sources.
class InternalsCheck {
public:
    virtual ~InternalsCheck() = default;
    // After every step: a description of what differs from the model, or empty.
    virtual std::string check(Session& session) = 0;
    // After the component and the module's references are gone: what is still held, or empty.
    virtual std::string afterSequence(hostsim::Host& host) = 0;
};

class Session final : public CallSink {
public:
    Session(Source& source, EntryPoints entry, InternalsCheck* internals = nullptr);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs setup, at most maxSteps steps and teardown; false at the first difference found.
    bool run(std::size_t maxSteps);
    const std::string& failure() const { return failure_; }
    // The steps made so far, one a line.
    std::string trace() const;

    const Model& model() const { return model_; }
    SequenceObserver* observer(int index) const { return observers_[static_cast<std::size_t>(index)].get(); }
    hostsim::Host& host() { return host_; }

    // Called by an observer from inside a call of the module: the call it got, then its reaction,
    // then the call's return.
    void arrived(int observer, const Heard& heard) override;
    void react(SequenceObserver& observer) override;
    void returned() override;
    // Called by the hub from inside unregisterDependent: a channel being destroyed lets its
    // registrations go, and the armed hub reacts.
    void unregistering(const hostsim::Object* object, const Korvane::IDependent* dependent);

private:
    // Setup and teardown.
    void buildMixer();
    bool start();
    bool makeComponent();
    bool finish();

    // One step each, chosen from the source.
    void step();
    void acquire();
    void releaseClaim();
    void releaseForeign();
    void subscribeStep();
    void unsubscribeStep();
    void write();
    void read();
    void describe();
    void formatOrParse();
    void convert();
    void hostChange();
    void parameterGone();
    void removeChannel();
    void projectNotice();
    void gainChange();
    void doGainChange(double value);  // a step, or a reaction from inside an observer call
    void idleTick();
    void meterChange();
    void terminate();
    void terminateStep();
    void giveBackClaims();
    void initialize();
    void restart();
    void holdReference();
    void dropReference();
    void arm();
    void armHub();
    void pickReaction(Reaction& reaction, const ChannelModel& channel);

    // Operations on one channel, shared by the steps and the reactions.
    void doAcquire(std::size_t plugin);
    // who: the observer reacting, or kTheHub.
    void doReact(Reaction& reaction, int who);
    static constexpr int kTheHub = -1;
    void doSubscribe(ChannelModel& channel, int observer, std::uint64_t groups);
    void doUnsubscribe(ChannelModel& channel, int observer);
    void doRelease(ChannelModel& channel);
    void doRead(ChannelModel& channel, std::uint32_t id);
    void doWrite(ChannelModel& channel, std::uint32_t id, double value, Korvane::int32 phase);
    void releaseAll(bool terminating);

    // The model's predictions (expectations.cpp).
    hostsim::Parameter* walk(std::size_t hostChannel, std::uint32_t id);
    hostsim::Parameter* resolve(const ChannelModel& channel, std::uint32_t id);
    Walk& beginWalk(ChannelModel& channel, Walk::Trigger trigger, const hostsim::Object* object, Heard heard);
    void addCalls(Walk& walk, const EntryModel& entry, bool added);
    void fill(Walk& walk);
    void entryAdded(const ChannelModel& channel, const EntryModel& entry);
    void meterEntryAdded(const ChannelModel& channel, const MeterEntryModel& entry);
    void valueChanged(const hostsim::Parameter& parameter, double value);
    void expectClosed(ChannelModel& channel);
    void expectChange(ChannelModel& channel, const hostsim::Object& object, std::uint64_t registeredAt,
                      std::uint64_t groupMask, std::uint32_t id, double value);
    void expectGain(ChannelModel& channel, double value);
    void expectMeterCount(ChannelModel& channel, std::uint32_t count);
    void expectHostChange(hostsim::Parameter& parameter, std::optional<float> newValue = std::nullopt,
                          std::optional<Korvane::int32> newInteger = std::nullopt);
    void expectIdle(std::uint32_t now);
    float levelOf(const ChannelModel& channel, std::uint32_t index);
    void entryRemoved(const ChannelModel& channel, std::uint64_t serial);
    void cancelWalks(const ChannelModel& channel, Walk::Trigger trigger, const hostsim::Object* object = nullptr);
    void cancelEvent(std::uint64_t event);
    bool settle();
    static std::string describe(const Heard& heard);
    void die(ChannelModel& channel);
    // The last claim or reference went: the channel goes now, or lingers while a walk holds it.
    void letGo(ChannelModel& channel);
    // A walk of the channel is under way: one of its observer calls runs, or more are to come.
    bool walkHolds(const ChannelModel& channel);
    // Lingering channels whose walks ended are gone.
    void endLingering();

    // Choices.
    ChannelModel* pickAlive();
    hostsim::Parameter* pickWatched();  // a parameter some live channel is subscribed to, or null
    std::uint32_t pickIdentifier();
    std::uint64_t pickGroups();
    double pickValue();

    // Checks.
    bool expect(bool condition, const char* what);
    bool checkAfterStep();

    void note(const char* format, ...);

    Source& source_;
    InternalsCheck* internals_;
    hostsim::Host host_;
    std::vector<hostsim::PluginNode*> plugins_;
    std::vector<std::size_t> pluginChannel_;  // kNoChannel for a plug-in outside the mixer
    std::vector<std::unique_ptr<SequenceObserver>> observers_;
    std::vector<std::vector<float>> levels_;           // meter levels set, per host channel
    std::vector<std::vector<std::uint32_t>> refused_;  // meter channels the host does not hand out
    Model model_;

    conduvia_kit::Startup startup_;
    // Borrowed from startup_ while the component lives.
    Korvane::IPluginBase* component_ = nullptr;
    Korvane::Kep::Pellacor::IConduvia* conduvia_ = nullptr;
    Korvane::Owned<Korvane::IProjectNotification> notices_;

    std::vector<Walk> walks_;  // predicted in this step, matched as calls arrive, checked by settle
    std::uint64_t eventSerial_ = 0;
    void newEvent() { ++eventSerial_; }
    int reactionDepth_ = 0;
    Reaction hubReaction_;                      // what the hub does inside the removals of a channel's destruction
    std::vector<const ChannelModel*> calling_;  // the channel of each observer call under way
    int gainDepth_ = 0;                         // gain walks under way, nested ones included
    std::uint64_t gainClock_ = 0;               // orders the channels' own gain and the walks' values
    bool reacted_ = false;                      // a reaction ran in this step
    std::string failure_;
    std::vector<std::string> trace_;
};

inline constexpr std::size_t kNoChannel = static_cast<std::size_t>(-1);
inline constexpr std::size_t kMostHostChannels = 4;

}  // namespace sequence
