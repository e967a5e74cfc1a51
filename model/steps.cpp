// The steps a sequence is made of, each drawn from the source: plug-in calls, host events and
// the component's lifecycle.
#include <cmath>
#include <limits>

#include "session.h"
#include "table.h"

namespace sequence {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

namespace {

// Runs a sequence checked against a model: each step takes its choices from source_, acts on the
// component or the simulated host, and compares the outcome with what model_ predicts.
// Session::step chooses the step by weight, and the pick methods supply its arguments. Steps that
// lead to observer calls queue the expected calls before they act, so that the calls find them in
// place. doAcquire adds the channel models that later steps pick from; a step that finds nothing
// to act on returns without effect. The order of the draws matters, because a recorded input
// replays the same way only while each draw keeps its place.
constexpr double kValues[] = {0.0,
                              1.0,
                              0.5,
                              0.1,
                              -0.0,
                              1.5,
                              -1.0,
                              1e-45,
                              3.4e38,
                              1e300,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              0.25};

}  // namespace

// Draws one number below the sum of the weights and walks the table, subtracting each weight until
// the number falls inside an entry. Reordering entries or changing a weight changes which step an
// input selects.
void Session::step() {
    using StepFunction = void (Session::*)();
    struct Weighted {
        StepFunction step;
        std::uint32_t weight;
    };
    // Lifecycle steps and the host's removal of a channel are rare: each ends a lot of state.
    static constexpr Weighted kSteps[] = {
        {&Session::acquire, 12},
        {&Session::releaseClaim, 5},
        {&Session::releaseForeign, 2},
        {&Session::subscribeStep, 16},
        {&Session::unsubscribeStep, 6},
        {&Session::write, 10},
        {&Session::read, 6},
        {&Session::describe, 2},
        {&Session::formatOrParse, 3},
        {&Session::convert, 2},
        {&Session::hostChange, 16},
        {&Session::parameterGone, 3},
        {&Session::removeChannel, 1},
        {&Session::projectNotice, 3},
        {&Session::gainChange, 5},
        {&Session::idleTick, 10},
        {&Session::meterChange, 6},
        {&Session::terminateStep, 2},
        {&Session::initialize, 1},
        {&Session::restart, 1},
        {&Session::holdReference, 4},
        {&Session::dropReference, 3},
        // The hub's arming takes the end of the observers' range: earlier inputs keep their steps.
        {&Session::arm, 7},
        {&Session::armHub, 3},
    };
    std::uint32_t total = 0;
    for (const Weighted& entry : kSteps) total += entry.weight;
    // The weights add up to 129, so the draw is 0 to 128 and the loop always finds an entry. A
    // draw of 14 passes acquire (14 - 12 = 2) and lands in releaseClaim, since 2 < 5.
    std::uint32_t choice = source_.below(total);
    for (const Weighted& entry : kSteps) {
        if (choice < entry.weight) return (this->*entry.step)();
        choice -= entry.weight;
    }
}

// Picks among channels that are alive, whether or not the cache still holds them, so steps also
// reach channels kept only by a plug-in's reference. With none alive it returns null before
// drawing, as an empty range has nothing to draw from.
ChannelModel* Session::pickAlive() {
    std::vector<ChannelModel*> alive;
    for (auto& channel : model_.channels)
        if (channel->alive()) alive.push_back(channel.get());
    if (alive.empty()) return nullptr;
    return alive[source_.below(static_cast<std::uint32_t>(alive.size()))];
}

// Collects the watched parameters over all living channels. A parameter that two channels watch is
// listed twice and is therefore twice as likely to be picked.
hostsim::Parameter* Session::pickWatched() {
    std::vector<hostsim::Parameter*> watched;
    for (auto& channel : model_.channels)
        if (channel->alive())
            for (const auto& [parameter, subscription] : channel->subscriptions) watched.push_back(parameter);
    if (watched.empty()) return nullptr;
    return watched[source_.below(static_cast<std::uint32_t>(watched.size()))];
}

std::uint32_t Session::pickIdentifier() {
    const std::vector<std::uint32_t>& table = tableIdentifiers();
    // Six draws of eight give an identifier from the table, one a derived identifier and one an
    // identifier that mostly has no row. 21008 is such a case: the row at 21000 has 8 instances,
    // 21000 to 21007, and the next row starts at 22000.
    switch (source_.below(8)) {
        case 0:
            return kDerivedIdentifiers[source_.below(std::size(kDerivedIdentifiers))];
        case 1:
            return source_.oneIn(2) ? 21008 : source_.word();  // past the last send, or anything
        default:
            return table[source_.below(static_cast<std::uint32_t>(table.size()))];
    }
}

std::uint64_t Session::pickGroups() {
    static constexpr std::uint64_t kBits[] = {
        kGroupStrip,  kGroupPanner,     kGroupSends,    kGroupDirectRouting, kGroupFoldbacks,
        kGroupRecord, kGroupAutomation, kGroupSoloMute, kGroupSelection,     kGroupMeters,
        0x2};
    // The mask is one bit, the meters alone, everything, an arbitrary 64-bit value, or two bits
    // joined. In the last case both draws can hit the same bit, which leaves a single one.
    switch (source_.below(5)) {
        case 0:
            return kBits[source_.below(std::size(kBits))];
        case 1:
            return kGroupMeters;
        case 2:
            return kGroupAll;
        case 3:
            return source_.wide();
        default:
            return kBits[source_.below(std::size(kBits))] | kBits[source_.below(std::size(kBits))];
    }
}

double Session::pickValue() {
    // Dividing a 32-bit word by 2 to the 32nd gives a value from 0 up to but not including 1, for
    // example 0x80000000 gives 0.5. The other draws take the edge values: signed zero, the limits
    // of float, NaN and the infinities.
    if (source_.oneIn(4)) return static_cast<double>(source_.word()) / 4294967296.0;
    return kValues[source_.below(std::size(kValues))];
}

void Session::acquire() { doAcquire(source_.below(static_cast<std::uint32_t>(plugins_.size()))); }

// Calls acquireChannel first and then works out from the model whether it had to succeed. Success
// either adds a claim to the cached channel's model or builds a new ChannelModel; the model joins
// model_.channels only at the end, once both extra interfaces have answered.
void Session::doAcquire(std::size_t index) {
    hostsim::PluginNode& plugin = *plugins_[index];
    const std::size_t hostChannel = pluginChannel_[index];
    note("%sacquireChannel(plug-in %zu)", reactionDepth_ > 0 ? "  " : "", index);
    IChannel* channel = conduvia_->acquireChannel(plugin.instance());
    // All four conditions are needed for a channel: an initialized component, a plug-in the host
    // knows, a host channel assigned to it, and that host channel not yet removed. If one fails,
    // the only right answer is null.
    const bool found = model_.initialized() && plugin.known() && hostChannel != kNoChannel &&
                       !host_.mixer().channel(hostChannel).removed();
    if (!found) {
        expect(channel == nullptr, "acquireChannel answers null for a plug-in it cannot place");
        return;
    }
    if (!expect(channel != nullptr, "acquireChannel finds the plug-in's channel")) return;
    // A second acquire for the same host channel must return the same pointer and only raises the
    // claim count, so each acquire needs its own release.
    if (ChannelModel* cached = model_.cachedFor(hostChannel)) {
        ++cached->claims;
        expect(channel == cached->pointer, "a cached channel is handed out again");
        return;
    }
    // Only living channels are compared, because the address of a destroyed channel may be used
    // again for a new one.
    for (auto& other : model_.channels)
        if (!expect(!other->alive() || other->pointer != channel, "a new channel is a new object")) return;
    auto made = std::make_unique<ChannelModel>();
    ChannelModel& model = *made;
    model.pointer = channel;
    model.hostChannel = hostChannel;
    hostsim::HostChannel& host = host_.mixer().channel(hostChannel);
    // The tag is the low 32 bits of the host channel's identity pointer, so on a 64-bit platform
    // the upper half is dropped.
    model.tag = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(host.identity()));
    model.claims = 1;
    model.nodeRegistered = model_.setting.hubPresent();
    model.hubHeld = model_.setting.hubPresent();
    model.mixerGain = model_.setting.gainProperty ? host_.mixer().node().gain() : 2.0;
    // The fresh stamp marks the gain as read now. If this acquire runs inside a gain change, the
    // stamp is newer than that change's own, so doGainChange leaves the value alone when it
    // finishes.
    model.mixerGainStamp = model_.setting.gainProperty ? ++gainClock_ : 0;
    // Counts the children of a named section; a host channel without that section counts as 0.
    auto children = [&](const char* name) {
        hostsim::Node* section = host.node().childNamed(name);
        return section ? static_cast<double>(section->children().size()) : 0.0;
    };
    model.sendCount = children("Sends");
    model.foldbackCount = children("Foldbacks");
    model.directRoutingCount = children("DirectRouting");
    // Borrowed: the cache's reference keeps the channel alive.
    model.dependent = queryOwned<IDependent>(channel, IDependent_iid).get();
    if (!expect(model.dependent, "a channel answers IDependent")) return;
    model.idleHandler = queryOwned<IIdleHandler>(channel, IIdleHandler_iid).get();
    if (!expect(model.idleHandler, "a channel answers IIdleHandler")) return;
    model_.channels.push_back(std::move(made));
}

void Session::releaseClaim() {
    std::vector<ChannelModel*> claimed;
    // A channel qualifies only while the cache holds it and a claim is open, so this step never
    // releases more claims than were taken.
    for (auto& channel : model_.channels)
        if (channel->cached && channel->claims > 0) claimed.push_back(channel.get());
    if (claimed.empty()) return;
    note("release a claim");
    doRelease(*claimed[source_.below(static_cast<std::uint32_t>(claimed.size()))]);
}

// Pointers the cache does not hold: null, a channel kept only by a plug-in's reference, and an
// object that is no channel at all. The component compares them and calls none.
void Session::releaseForeign() {
    ChannelModel* channel = pickAlive();
    IChannel* pointer = nullptr;
    switch (source_.below(3)) {
        case 0:
            break;
        case 1:
            // A cached channel is replaced by null here, because passing it would be a genuine
            // release and not a foreign one.
            pointer = channel && !channel->cached ? channel->pointer : nullptr;
            break;
        default:
            pointer = reinterpret_cast<IChannel*>(observers_.front().get());
            break;
    }
    note("releaseChannel(foreign %p)", static_cast<void*>(pointer));
    expect(conduvia_->releaseChannel(pointer) == kResultFalse,
           "releaseChannel answers S_FALSE for what it does not hold");
}

void Session::subscribeStep() {
    ChannelModel* channel = pickAlive();
    if (!channel) return;
    const int observer = static_cast<int>(source_.below(static_cast<std::uint32_t>(observers_.size())));
    note("subscribe");
    doSubscribe(*channel, observer, pickGroups());
}

void Session::unsubscribeStep() {
    ChannelModel* channel = pickAlive();
    if (!channel) return;
    note("unsubscribe");
    // The observer is drawn without asking whether it is subscribed, so removing a subscription
    // that does not exist is exercised too.
    doUnsubscribe(*channel, static_cast<int>(source_.below(static_cast<std::uint32_t>(observers_.size()))));
}

void Session::write() {
    ChannelModel* channel = pickAlive();
    if (!channel) return;
    std::uint32_t id = pickIdentifier();
    // When the channel has subscriptions, half of the writes go to a subscribed identifier. Draws
    // from the whole table alone would seldom hit a parameter that someone is watching.
    if (!channel->subscriptions.empty() && source_.oneIn(2)) {
        auto at = channel->subscriptions.begin();
        std::advance(at, source_.below(static_cast<std::uint32_t>(channel->subscriptions.size())));
        id = at->second.id;
    }
    const double value = pickValue();
    // The phase is usually 0, 1 or 2; one time in eight it covers -128 to 127. The subtraction
    // wraps in unsigned arithmetic and the cast restores the sign: a draw of 5 becomes -123.
    const auto phase = static_cast<int32>(source_.oneIn(8) ? source_.below(256) - 128 : source_.below(3));
    note("write");
    doWrite(*channel, id, value, phase);
}

void Session::read() {
    ChannelModel* channel = pickAlive();
    if (!channel) return;
    note("read");
    doRead(*channel, pickIdentifier());
}

void Session::describe() {
    ChannelModel* channel = pickAlive();
    if (!channel) return;
    const std::uint32_t id = pickIdentifier();
    note("describeParameter(%u)", id);
    ParameterDescription description{};
    // The marker shows whether the call wrote the group. It must survive for derived and unknown
    // identifiers, which have no row. An identifier with a row gets the row's group even when
    // resolve finds no parameter for it on this channel.
    description.group = 0xDEAD;
    const tresult result = channel->pointer->describeParameter(id, &description);
    const Row* row = rowOf(id);
    if (!expect(result == (resolve(*channel, id) ? kResultOk : kResultFalse),
                "describeParameter answers S_OK when it resolves"))
        return;
    expect(description.group == (row ? row->group : 0xDEAD), "describeParameter gives the row's group");
    expect(description.title[kTextLength - 1] == 0, "the title is terminated");
}

// Both set a value for the length of the call with change reporting off and put the old one back.
void Session::formatOrParse() {
    ChannelModel* channel = pickAlive();
    if (!channel) return;
    const std::uint32_t id = pickIdentifier();
    hostsim::Parameter* parameter = resolve(*channel, id);
    // The value is compared by its bits, because NaN never equals itself and 0.0 equals -0.0; a
    // plain comparison would report a false change or miss a real one.
    const auto before = parameter ? Heard::bits(parameter->value()) : 0;
    tresult result;
    if (source_.oneIn(2)) {
        note("formatParameter(%u)", id);
        char16 text[kTextLength];
        // A non-zero last character means that a terminator found there was written by the call
        // and was not left over in the buffer.
        text[kTextLength - 1] = 0x7777;
        result = channel->pointer->formatParameter(id, pickValue(), text);
        if (result == kResultOk)
            expect(std::char_traits<char16>::find(text, kTextLength, 0) != nullptr, "the text is terminated");
    } else {
        note("parseParameter(%u)", id);
        static const char16 kTexts[][12] = {u"0.5", u" -12 dB", u"", u"x", u"1e9", u"-inf"};
        double value = 0.0;
        result = channel->pointer->parseParameter(id, kTexts[source_.below(std::size(kTexts))], &value);
    }
    if (!expect(result == (parameter ? kResultOk : kResultFalse), "format and parse answer S_OK when they resolve"))
        return;
    if (!parameter) return;
    expect(Heard::bits(parameter->value()) == before, "the parameter keeps its value");
    expect(parameter->changeReporting(), "change reporting is on again");
}

void Session::convert() {
    ChannelModel* channel = pickAlive();
    if (!channel) return;
    const std::uint32_t id = pickIdentifier();
    const double value = pickValue();
    const bool forward = source_.oneIn(2);
    note("convertValue%s(%u, %g)", forward ? "Forward" : "Backward", id, value);
    double result = -1.0;
    const tresult answer = forward ? channel->pointer->convertValueForward(id, value, &result)
                                   : channel->pointer->convertValueBackward(id, value, &result);
    if (!expect(answer == (resolve(*channel, id) ? kResultOk : kResultFalse), "convert answers S_OK when it resolves"))
        return;
    if (answer != kResultOk) return;
    // The prediction narrows to float before it scales, as the rounding differs from double
    // arithmetic. Forward, 3.4e38 doubles past the float range to infinity; backward, 1e-45 is the
    // smallest float and halves to 0.
    const float narrowed = static_cast<float>(value);
    const float predicted = forward ? narrowed * 2.0f : narrowed / 2.0f;
    expect(Heard::bits(result) == Heard::bits(static_cast<double>(predicted)), "the host's converter, in float");
}

// Automation and the host's own edits: a table parameter, the pan type or the meter changes.
void Session::hostChange() {
    const std::size_t c = source_.below(static_cast<std::uint32_t>(levels_.size()));
    hostsim::HostChannel& host = host_.mixer().channel(c);
    switch (source_.below(4)) {
        case 0: {
            hostsim::Node* panner = host.node().childNamed("Panner");
            hostsim::Parameter* type = panner ? panner->member("pannerType") : nullptr;
            if (!type) return;
            // The range is -2 to 11, one or more past each end of the 0 to 10 that panTypeCode has
            // entries for, so values without a code occur on both sides.
            const auto value = static_cast<int32>(source_.below(14)) - 2;
            note("host: %s pannerType = %d", host.name().c_str(), value);
            expectHostChange(*type, std::nullopt, value);
            type->setInteger(value);
            return;
        }
        case 1: {
            auto* meter = dynamic_cast<hostsim::Meter*>(host.node().member("meter"));
            if (!meter) return;
            note("host: %s meter reports a change", host.name().c_str());
            expectHostChange(*meter);
            // The meter is set to the value it already has; the step is about the report, not
            // about a new value.
            meter->hostSet(meter->value());
            return;
        }
        default: {
            // Mostly a parameter some channel watches, else any the host channel has.
            hostsim::Parameter* parameter = source_.oneIn(3) ? nullptr : pickWatched();
            // The identifier is drawn only when no watched parameter was chosen. A watched
            // parameter may belong to a host channel other than c, which then goes unused.
            const std::uint32_t id = parameter ? 0 : pickIdentifier();
            if (!parameter) parameter = walk(c, id);
            if (!parameter) return;
            const auto value = static_cast<float>(pickValue());
            note("host: %s = %g", parameter->label().c_str(), static_cast<double>(value));
            expectHostChange(*parameter, value);
            parameter->hostSet(value);
        }
    }
}

void Session::parameterGone() {
    const std::size_t c = source_.below(static_cast<std::uint32_t>(levels_.size()));
    const std::uint32_t id = pickIdentifier();
    hostsim::Parameter* parameter = walk(c, id);
    if (!parameter) return;
    note("host: %s %u goes away", host_.mixer().channel(c).name().c_str(), id);
    // Message 2 drops the subscription silently; the pan type and the meter ignore it.
    for (auto& channel : model_.channels)
        if (channel->alive()) channel->subscriptions.erase(parameter);
    parameter->remove();
}

void Session::removeChannel() {
    const std::size_t c = source_.below(static_cast<std::uint32_t>(levels_.size()));
    hostsim::HostChannel& host = host_.mixer().channel(c);
    if (host.removed()) return;
    note("host: %s removed", host.name().c_str());
    ChannelModel* channel = model_.cachedFor(c);
    const bool closes = channel && channel->nodeRegistered;
    // Starts a new event before the closing calls are queued, so their walk belongs to this
    // removal and runs inside any walk already in progress.
    newEvent();
    // Only a cached channel that is still registered with its node hears the removal. The
    // registration is cleared before the host acts, so a step taken by a reaction during the
    // removal already sees it gone; closing holds for just that stretch and closed takes over
    // afterwards.
    if (closes) {
        channel->closing = true;
        channel->nodeRegistered = false;
        expectClosed(*channel);
    }
    host_.mixer().removeChannel(host);
    if (!closes) return;
    channel->closing = false;
    channel->closed = true;
    // The model is checked again because closing the channel may have ended the last thing that
    // kept it alive.
    if (!channel->alive()) die(*channel);
}

void Session::projectNotice() {
    const std::uint32_t notice = 1 + source_.below(5);
    note("project notice %u", notice);
    switch (notice) {
        case 1:
            notices_->onProjectNotice1();
            break;
        case 2:
            // Notice 2 goes through releaseAll, the path that terminate also uses, since it
            // affects the channels and not just the return value.
            releaseAll(false);
            break;
        case 3:
            notices_->onProjectNotice3();
            break;
        case 4:
            notices_->onProjectNotice4();
            break;
        default:
            expect(notices_->onProjectNotice5() == 0, "notice 5 answers 0");
            break;
    }
}

void Session::gainChange() {
    if (source_.oneIn(4)) {
        note("host: gain property detaches");
        host_.mixer().detach();
        // With listening off, later gain changes reach the host but queue no expected calls, until
        // an initialize turns it on again.
        model_.listening = false;
        return;
    }
    doGainChange(pickValue());
}

// Every entry of a cached channel present when the change began hears it once, unless it leaves
// or its channel leaves the cache before its turn; a change reported from inside an observer call
// runs to its end first. At its end the walk's value becomes the mixer gain of every cached
// channel whose own is older, unless a change that began later stored its own already.
void Session::doGainChange(double value) {
    note("%shost: gain property = %g", reactionDepth_ > 0 ? "  " : "", value);
    std::vector<ChannelModel*> told;
    newEvent();
    // The flag is copied because a reaction inside setGain can terminate or initialize the
    // component and change it, while this change must be judged by the state in which it began.
    const bool listening = model_.listening;
    if (listening) {
        for (auto& owned : model_.channels) {
            if (!owned->cached) continue;
            expectGain(*owned, value);
            told.push_back(owned.get());
        }
    }
    if (!listening) {
        host_.mixer().setGain(value);
        return;
    }
    // The stamp is taken before setGain so that a nested change gets a higher one. If this change
    // has 5 and one made by an observer has 6, the inner change stores its value with 6 and the
    // loop below skips that channel, since 6 >= 5.
    const std::uint64_t stamp = ++gainClock_;
    ++gainDepth_;
    host_.mixer().setGain(value);
    --gainDepth_;
    // Only the outermost change ends the lingering state; an inner one returns into a walk that is
    // still running.
    if (gainDepth_ == 0) endLingering();
    for (auto& owned : model_.channels) {
        if (!owned->cached || owned->mixerGainStamp >= stamp) continue;
        owned->mixerGain = value;
        owned->mixerGainStamp = stamp;
    }
    // One that a reaction took out of the cache may have heard it or not.
    for (ChannelModel* channel : told)
        if (!channel->cached) channel->mixerGainKnown = false;
}

void Session::idleTick() {
    // One tick in three jumps to an arbitrary clock value, possibly behind the current one; the
    // others advance by 0 to 59, and the 32-bit sum may wrap. The expectation is computed for the
    // new time before the host's clock moves.
    const std::uint32_t now = source_.oneIn(3) ? source_.word() : host_.idle().clock() + source_.below(60);
    note("host: idle at %u", now);
    expectIdle(now);
    host_.idle().setClock(now);
    host_.idle().tick();
}

void Session::meterChange() {
    const std::size_t c = source_.below(static_cast<std::uint32_t>(levels_.size()));
    auto* meter = dynamic_cast<hostsim::Meter*>(host_.mixer().channel(c).node().member("meter"));
    if (!meter) return;
    switch (source_.below(3)) {
        case 0: {
            const std::uint32_t index = source_.below(32);
            auto& levels = levels_[c];
            // The mirror grows just far enough for the index, with silent levels in the gap: index
            // 5 on an empty list gives six entries, the first five 0.
            if (levels.size() <= index) levels.resize(index + 1, 0.0f);
            levels[index] = static_cast<float>(pickValue());
            note("host: meter %zu level %u = %g", c, index, static_cast<double>(levels[index]));
            meter->setLevel(index, levels[index]);
            return;
        }
        case 1: {
            const std::uint32_t index = source_.below(32);
            auto& refused = refused_[c];
            // Toggles the index: one already refused is handed out again. An index is therefore
            // added only when absent, and erasing its first occurrence is enough.
            const bool refuse = std::find(refused.begin(), refused.end(), index) == refused.end();
            note("host: meter %zu channel %u %s", c, index, refuse ? "refused" : "handed out again");
            if (refuse)
                refused.push_back(index);
            else
                refused.erase(std::find(refused.begin(), refused.end(), index));
            meter->refuseChannel(index, refuse);
            return;
        }
        default: {
            // Counts from 0 to 39 go beyond the 32 indexes that the level steps set, and one in
            // eight is an arbitrary 32-bit number.
            const std::uint32_t count = source_.oneIn(8) ? source_.word() : source_.below(40);
            note("host: meter %zu has %u channels", c, count);
            newEvent();
            for (auto& owned : model_.channels) {
                ChannelModel& channel = *owned;
                // The count concerns only living channels that are registered with this very
                // meter, even if they have left the cache.
                if (channel.alive() && channel.meter == meter && channel.meterRegistered)
                    expectMeterCount(channel, count);
            }
            meter->setMeterCount(count);
        }
    }
}

// Releases the channels before it clears the flags, so reactions that run while the channels close
// still see the services as held. It does nothing without a component, so callers need not check.
void Session::terminate() {
    if (!model_.componentAlive) return;
    note("terminate");
    releaseAll(true);
    model_.listening = false;
    model_.registryHeld = false;
    model_.directoryHeld = false;
}

// A plug-in that acquired its channel from inside terminate (while the channels closed) gives it
// back before the host lets the component go: the component drops what its cache still holds
// unreleased.
void Session::giveBackClaims() {
    // A release can trigger a reaction that acquires again, so passes repeat until one finds
    // nothing to give back or a check has failed. Each pass releases one claim per channel: three
    // claims take three passes and a fourth that finds none.
    for (bool gave = true; gave && failure_.empty();) {
        gave = false;
        // The loop goes by index because an acquire made during doRelease can append to the vector
        // and invalidate iterators. The reference stays good through that, as the models are held
        // by unique_ptr and do not move.
        for (std::size_t i = 0; i < model_.channels.size(); ++i) {
            ChannelModel& channel = *model_.channels[i];
            if (!channel.cached || channel.claims == 0) continue;
            note("give back a claim taken inside terminate");
            doRelease(channel);
            gave = true;
        }
    }
}

// Mostly the host's pair, terminate and a new initialize; sometimes the component stays down.
void Session::terminateStep() {
    terminate();
    if (!source_.oneIn(4)) initialize();
}

void Session::initialize() {
    if (!model_.componentAlive) return;
    note("initialize");
    const tresult result = startup_.initialize(&host_.context());
    model_.contextHeld = true;
    model_.registryHeld = model_.setting.registry == hostsim::Availability::present;
    // The directory counts as held only when the registry was found as well, so a missing registry
    // rules out both.
    model_.directoryHeld = model_.registryHeld && model_.setting.directory == hostsim::Availability::present;
    model_.listening = model_.initialized() && model_.setting.gainProperty;
    expect(result == (model_.initialized() ? kResultOk : kResultFalse), "initialize answers S_OK with both services");
}

// The host lets the component go and makes a new one; channels the plug-ins still reference
// live on, out of any cache.
void Session::restart() {
    note("restart the component");
    if (model_.componentAlive) terminate();
    giveBackClaims();
    // The notice interface is given up before the component, and the plain pointers are cleared
    // after it so that they do not outlive the object. initialize runs only if a new component
    // could be made.
    notices_.reset();
    startup_.releaseComponent();
    component_ = nullptr;
    conduvia_ = nullptr;
    model_.componentAlive = false;
    if (makeComponent()) initialize();
}

// A plug-in extends a channel's life through any of its interface pointers.
void Session::holdReference() {
    ChannelModel* channel = pickAlive();
    if (!channel) return;
    // The three interfaces belong to one object with one reference count, so the predicted count
    // is the same whichever pointer is drawn.
    FUnknown* pointers[] = {channel->pointer, channel->dependent, channel->idleHandler};
    FUnknown* pointer = pointers[source_.below(3)];
    note("addRef on channel %p", static_cast<void*>(channel->pointer));
    expect(pointer->addRef() == channel->expectedCount() + 1, "addRef answers the new count");
    ++channel->references;
}

void Session::dropReference() {
    std::vector<ChannelModel*> held;
    for (auto& channel : model_.channels)
        if (channel->references > 0) held.push_back(channel.get());
    if (held.empty()) return;
    ChannelModel& channel = *held[source_.below(static_cast<std::uint32_t>(held.size()))];
    FUnknown* pointers[] = {channel.pointer, channel.dependent, channel.idleHandler};
    FUnknown* pointer = pointers[source_.below(3)];
    note("release on channel %p", static_cast<void*>(channel.pointer));
    // The prediction and the model's decrement both come before the call. The release may destroy
    // the channel and set off reactions, and those must already find the reference gone.
    const uint32 predicted = channel.expectedCount() - 1;
    --channel.references;
    // The plug-in's own release, on any of the channel's interfaces: its answer is what is checked.
    expect(pointer->release() == predicted, "release answers the new count");
    if (!channel.alive()) die(channel);
}

void Session::pickReaction(Reaction& reaction, const ChannelModel& channel) {
    // acquire shares none's draw, so that earlier inputs keep their reactions.
    reaction.what = static_cast<Reaction::What>(source_.below(static_cast<std::uint32_t>(Reaction::What::acquire)));
    if (reaction.what == Reaction::What::none && source_.oneIn(2)) reaction.what = Reaction::What::acquire;
    // Every field is filled whatever the reaction is, so choosing a different kind does not by
    // itself shift the draws that follow.
    reaction.target = static_cast<int>(source_.below(static_cast<std::uint32_t>(observers_.size())));
    reaction.groups = pickGroups();
    reaction.id = pickIdentifier();
    reaction.value = pickValue();
    // The channel is stored as its position in model_.channels and not as a pointer.
    for (std::size_t i = 0; i < model_.channels.size(); ++i)
        if (model_.channels[i].get() == &channel) reaction.channel = i;
    reaction.plugin = source_.below(static_cast<std::uint32_t>(plugins_.size()));
    reaction.times = 1 + static_cast<int>(source_.below(3));
}

void Session::arm() {
    ChannelModel* channel = pickAlive();
    if (!channel) return;
    SequenceObserver& observer = *observers_[source_.below(static_cast<std::uint32_t>(observers_.size()))];
    // Arming overwrites the reaction the observer held before. The observer need not be subscribed
    // to the channel picked here; the channel is only what the reaction will act on.
    pickReaction(observer.reaction(), *channel);
    note("arm observer %d: reaction %d on channel %p", observer.index(), static_cast<int>(observer.reaction().what),
         static_cast<void*>(channel->pointer));
}

// The host acts from inside the removals a channel's destruction makes with the hub: the
// module lets the channel go there, wherever that happens (a give-back, a plug-in's last
// release, the end of a walk that held it, every channel closing).
void Session::armHub() {
    ChannelModel* channel = pickAlive();
    if (!channel) return;
    // There is a single hub reaction for the session, so arming again replaces the one that was
    // waiting.
    pickReaction(hubReaction_, *channel);
    note("arm the hub: reaction %d on channel %p", static_cast<int>(hubReaction_.what),
         static_cast<void*>(channel->pointer));
}

}  // namespace sequence
