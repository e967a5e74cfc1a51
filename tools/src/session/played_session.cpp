/*
 * Drives one module through a whole session: start-up, optional tables, the script's steps, then a
 * teardown that undoes what was done. Calls into the module are reported together with the host
 * calls they caused, while observer calls arrive through heard() in the middle of such a call and
 * may run further steps there. Expect steps compare what the last acting step heard and was
 * answered with the script. The claims, subscriptions and loaded_ record what succeeded, and
 * finish() works from them. start() comes first, and the table, subscription and derived values
 * need the claim "main" it acquires.
 */
#include "session/played_session.h"

#include <algorithm>
#include <cstdint>

#include "reports/console.h"

namespace conduvia_host {

// With stable names "mods/a.dll" and "mods\a.dll" both become "a.dll"; a path without a separator
// stays whole.
std::string shownModule(const std::string& path, bool stable) {
    if (!stable) return path;
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Stays 0 when the channel sets no identity. Otherwise the upper half of a 64-bit pointer is cut
// off: 0x7FF612345678 gives 0x12345678, so a tag can be compared but not turned back into a
// pointer.
uint32 tagOf(IChannel& channel) {
    void* identity = nullptr;
    channel.getHostChannel(&identity);
    return static_cast<uint32>(reinterpret_cast<std::uintptr_t>(identity));
}

// narrating_ is on only around the start-up itself, because terminate and initialize steps of the
// script use the same Startup object later. acquire() runs only once the start-up succeeded.
bool PlayedSession::start(const std::string& path, bool acquireMain) {
    report_.section("module " + shownModule(path, options_.stable));
    startup_.emplace(ModuleFile(nativePath(path)), [this](const conduvia_kit::StepAnswer& answer) { narrate(answer); });
    narrating_ = true;
    const bool started = startup_->start(&host_.context());
    narrating_ = false;
    return started && (!acquireMain || acquire());
}

void PlayedSession::printTable() {
    IChannel& channel = *claims_[kMain].channel;
    report_.section("parameters of \"" + mixer_.pluginChannel->name() +
                    "\": describeParameter, readParameter and formatParameter of the value");
    for (const auto& family : parameterFamilies()) {
        // A family with instances 0 is a single parameter. Otherwise the channel's own count is
        // used, capped by the family's: with instances 8 and a count of 3, the identifiers id to
        // id + 2 are probed.
        const uint32 instances = family.instances ? std::min(family.instances, countOf(channel, family.countId)) : 1;
        for (uint32 k = 0; k < instances; ++k) {
            const ParameterLine line = probeParameter(channel, family.id + k);
            // Kept for titleOf(), which names parameters in later change reports.
            if (line.described == kResultOk && !line.title.empty()) titles_[line.id] = line.title;
            report_.parameter(line);
        }
    }
}

bool PlayedSession::subscribe() {
    report_.section("observer");
    IChannel& channel = *claims_[kMain].channel;
    const tresult result = channel.subscribe(&observer(kMain), P::kGroupAll);
    called(format("subscribe(main, all groups 0x%llX)", static_cast<unsigned long long>(P::kGroupAll)),
           resultName(result));
    // Only a successful subscription is recorded, so finish() never unsubscribes one that was
    // refused.
    if (result != kResultOk) return fail("subscribe failed");
    subscriptions_.push_back({&channel, kMain});
    return true;
}

void PlayedSession::printDerived() {
    report_.section("derived values, read after subscribing (so the pan type and meter channels are known)");
    for (const auto& derived : derivedValues()) report_.derived(probeDerived(*claims_[kMain].channel, derived));
    // The table's and these reads are the program's own look at the channel, not the script's.
    host_.log().clear();
}

void PlayedSession::play(const Script& script) {
    report_.section(format("session on the simulated clock, idle tick every %u", static_cast<unsigned>(script.tick)));
    replay_ = script.recordedSetup;
    if (script.unfinished)
        report_.note(0,
                     "the recording is unfinished: the host ended before it unloaded the module; its steps "
                     "are the session up to the recorder's last write");
    // perform() gets only a step and its index and looks up the following step through this
    // pointer, so it must be set before the player starts.
    script_ = &script;
    // The qualified name selects the free function of the player; a plain play would find this
    // member instead.
    conduvia_host::play(script, host_, *this, report_);
    script_ = nullptr;
    inside_ = nullptr;
}

// Subscriptions end while the claims still hold their channels, then the claims are released, and
// only then is the module shut down. It also works after a start that failed halfway, since the
// lists are then simply empty.
bool PlayedSession::finish() {
    inside_ = nullptr;          // the teardown's observer calls are no step's
    if (!loaded_) return true;  // nothing ran, so there is nothing to undo or account for
    report_.section("teardown");
    for (const auto& [channel, name] : subscriptions_)
        called("unsubscribe(" + name + ")", resultName(channel->unsubscribe(&observer(name))));
    subscriptions_.clear();
    for (const auto& [name, claim] : claims_)
        if (claim.channel)
            called("releaseChannel(claim " + name + ")",
                   resultName(startup_->service()->releaseChannel(claim.channel)));
    claims_.clear();
    // This reference points into the module, so it has to go before the start-up object unloads
    // the code behind it.
    notification_.reset();
    narrating_ = true;
    startup_->finish();
    narrating_ = false;
    // Counted after the unload, so whatever the module gave back during its own shutdown is not
    // listed.
    std::vector<std::string> leftovers = host_.leftovers(hostsim::ContextHold::counted);
    for (const auto& [name, recording] : observers_)
        if (const int unexpected = recording->unexpectedCalls())
            leftovers.push_back(
                format("observer %s: the channel called its FUnknown slots %d time(s)", name.c_str(), unexpected));
    report_.accounting(leftovers);
    return leftovers.empty();
}

// Clears what the previous step heard and looks one step ahead: for step 4, the calls with steps
// inside them come from step 5 if that is an expect step, else there are none. inside_ points into
// steps, which must outlive its use.
void PlayedSession::begin(const std::vector<Step>& steps, std::size_t index, const std::string& where) {
    const Step& step = steps[index];
    heard_.clear();
    calls_ = 0;
    inside_ = nullptr;
    insideIndex_ = index + 1;
    if (index + 1 < steps.size() && steps[index + 1].action == Action::expect)
        inside_ = &steps[index + 1].expectation.inside;  // the first expect step after it holds them
    lastActed_ = where + format("step %zu (\"%s\" at %u)", index, step.name.c_str(), static_cast<unsigned>(step.at));
}

void PlayedSession::perform(const Step& step, std::size_t index) {
    // Expect steps do not begin anew, so several in a row all check the same heard calls and the
    // same answer.
    if (whoDoes(step.action) != Who::check) begin(script_->steps, index, "");
    switch (whoDoes(step.action)) {
        case Who::plugin:
            return pluginCall(step, index);
        case Who::host:
            return hostEvent(step, index);
        case Who::check:
            return expect(step, index);
        case Who::nobody:
            if (step.action == Action::skipped)
                report_.note(step.at, format("step %zu skipped: %s", index, step.text.c_str()));
            return;
    }
}

void PlayedSession::narrate(const conduvia_kit::StepAnswer& answer) {
    using conduvia_kit::Step;
    if (!narrating_) return;
    switch (answer.step) {
        case Step::load:
            // Set here alone; finish() relies on it to tell whether there is anything to tear
            // down.
            loaded_ = answer.succeeded;
            if (loaded_) return report_.call("load", "entry points InitDll, ExitDll, GetPluginFactory found");
            {
                const std::string& error = startup_->file()->error();
                std::fprintf(err(), "conduvia-host: cannot load %s: %s\n", options_.modulePath.c_str(), error.c_str());
                report_.call("load", "failed: " + error);
                problems_.push_back("cannot load the module file: " + error);
            }
            return;
        case Step::initDll:
            called("InitDll()", truth(answer.succeeded));
            if (!answer.succeeded) fail("InitDll answered false");
            return;
        case Step::getPluginFactory:
            if (!answer.succeeded) {
                fail("GetPluginFactory answered null");
                return;
            }
            called("GetPluginFactory()",
                   format("a factory of %d class(es)", static_cast<int>(startup_->factory()->classCount())));
            return;
        case Step::makeInstance:
            called("makeInstance(Conduvia class, IPluginBase)", resultName(answer.result));
            if (!answer.succeeded) fail("makeInstance did not make the service");
            return;
        case Step::queryInterface:
            called("queryInterface(IConduvia)", answer.succeeded ? "S_OK" : "no interface");
            if (!answer.succeeded) fail("the service does not answer IConduvia");
            return;
        case Step::initialize:
            called("initialize(host context)", resultName(answer.result));
            if (!answer.succeeded) fail("initialize failed");
            return;
        case Step::terminate:
            return called("terminate()", resultName(answer.result));
        // Silent because the releaseFactory line reports both releases together.
        case Step::releaseComponent:
            return;
        case Step::releaseFactory:
            return called("release(service, factory)", "done");
        case Step::exitDll:
            return called("ExitDll()", truth(answer.succeeded));
        case Step::unload:
            return called("unload", "done");
    }
}

// Returns false so that a caller can report and leave in one statement, as in return fail(...).
bool PlayedSession::fail(const std::string& problem) {
    std::fprintf(err(), "conduvia-host: %s\n", problem.c_str());
    problems_.push_back(problem);
    return false;
}

void PlayedSession::called(const std::string& what, const std::string& result) {
    report_.call(what, result);
    flushTrace(host_.idle().clock(), what);
}

void PlayedSession::flushTrace(uint32 at, const std::string& cause) {
    if (!options_.trace) return;
    // The lines are copied out before the log is cleared, so each host call shows up under one
    // cause only. Without tracing the log is left as it is.
    std::vector<std::string> calls = host_.log().lines();
    host_.log().clear();
    if (!calls.empty()) report_.trace({at, cause, std::move(calls)});
}

uint32 PlayedSession::shownTag(uint32 tag) {
    if (!options_.stable) return tag;
    // emplace leaves a known tag alone, and the size is read before the insertion: tags 0xA0,
    // 0xB0, 0xA0 are shown as 1, 2, 1.
    const auto [found, added] = tags_.emplace(tag, static_cast<uint32>(tags_.size() + 1));
    return found->second;
}

bool PlayedSession::acquire() {
    hostsim::HostChannel& channel = *mixer_.pluginChannel;
    IChannel* acquired = startup_->service()->acquireChannel(mixer_.plugin->instance());
    if (!acquired) {
        report_.call("acquireChannel(plug-in)", "null");
        return fail("acquireChannel found no channel for the plug-in");
    }
    void* identity = nullptr;
    acquired->getHostChannel(&identity);
    const uint32 tag = tagOf(*acquired);
    // Stored only after a channel was found, so "main" is never a claim without a channel from
    // here.
    claims_[kMain] = {acquired, tag};
    // The last argument compares the whole identity pointers, which the 32-bit tag could not
    // settle.
    report_.channel(channel.name(), shownTag(tag), identity == channel.identity());
    flushTrace(host_.idle().clock(), "acquireChannel(plug-in)");
    return true;
}

uint32 PlayedSession::countOf(IChannel& channel, uint32 derivedId) {
    double count = 0.0;
    // Written as a negation so that NaN counts as 0 too, like zero, negative values and a failed
    // read.
    if (channel.readParameter(derivedId, &count) != kResultOk || !(count > 0.0)) return 0;
    // Converting a double beyond the range of uint32 is undefined, hence the cap. Fractions are
    // cut: 2.9 gives 2.
    return count >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32>(count);
}

std::string PlayedSession::titleOf(uint32 id) const {
    const auto found = titles_.find(id);
    return found != titles_.end() ? found->second : identifierName(id);
}

hostsim::RecordingObserver& PlayedSession::observer(const std::string& name) {
    auto& slot = observers_[name];
    if (!slot) {
        slot = std::make_unique<hostsim::RecordingObserver>();
        // The name is captured by value, since the callback outlives the reference passed in.
        slot->setCallback([this, name](const hostsim::ObserverCall& call) { heard(name, call); });
    }
    return *slot;
}

IChannel* PlayedSession::channelTagged(uint32 tag) {
    for (const auto& [name, claim] : claims_)
        if (claim.channel && claim.tag == tag) return claim.channel;
    return nullptr;
}

// The channel calls this from within the module, and an exception leaving a noexcept function
// would end the program; a failed report therefore becomes a line on err().
void PlayedSession::heard(const std::string& name, const hostsim::ObserverCall& call) noexcept {
    try {
        const uint32 now = host_.idle().clock();
        heard_.push_back({name, call});
        const uint32 tag = shownTag(call.channelTag);
        switch (call.kind) {
            case hostsim::ObserverCall::Kind::parametersChanged: {
                // Looked up by the raw tag, as claims store it, not by the shown one. Without a
                // claimed channel the value is reported without its text.
                IChannel* channel = channelTagged(call.channelTag);
                for (const auto& change : call.changes)
                    report_.change({now, name, tag, call.count, change.id, titleOf(change.id), change.value,
                                    channel ? valueText(*channel, change.id, change.value) : std::nullopt});
                break;
            }
            case hostsim::ObserverCall::Kind::meterLevels:
                report_.meter({now, name, tag, call.levels});
                break;
            case hostsim::ObserverCall::Kind::channelClosed:
                report_.closed({now, name, tag});
                break;
        }
        // Comes last, so this call is already in the report and in heard_ when the steps inside it
        // run.
        playInside(name);
    } catch (...) {
        std::fprintf(err(), "conduvia-host: could not report an observer call\n");
    }
}

void PlayedSession::playInside(const std::string& observer) {
    // Counted even when no steps are planned, because expect() compares the total with the calls
    // the script names.
    const std::size_t number = ++calls_;
    if (!inside_) return;
    const auto planned =
        std::find_if(inside_->begin(), inside_->end(), [&](const InsideCall& inside) { return inside.call == number; });
    if (planned == inside_->end()) return;
    const InsideCall* inside = &*planned;
    const std::string around = lastActed_;
    // The right call number from the wrong observer is a failed check, and the steps planned there
    // do not run.
    if (inside->observer && *inside->observer != observer)
        return judge({host_.idle().clock(), insideIndex_, inside->place, format("observer call %zu", number), false,
                      "a call to " + *inside->observer, "a call to " + observer});
    // The step around keeps what it heard and was answered; the steps inside have their own.
    std::vector<HeardCall> heard = std::move(heard_);
    std::optional<AnswerLine> answer = std::move(lastAnswer_);
    const std::vector<InsideCall>* outer = inside_;
    const std::size_t outerIndex = insideIndex_;
    // A moved-from vector has no specified content and a moved-from optional still counts as
    // filled, so both are emptied explicitly.
    heard_.clear();
    lastAnswer_.reset();
    inside_ = nullptr;
    const std::string where = around + format(", inside the observer call %zu of it, ", number);
    for (std::size_t i = 0; i < inside->steps.size(); ++i) {
        const Step& step = inside->steps[i];
        report_.step(step.at, i, step);
        if (step.action == Action::expect) {
            expect(step, i);
            continue;
        }
        // perform() is bypassed because it would look up the index in script_->steps, while i
        // counts within inside->steps. begin() may set inside_ again, so observer calls can nest
        // deeper.
        begin(inside->steps, i, where);
        pluginCall(step, i);
    }
    heard_ = std::move(heard);
    lastAnswer_ = std::move(answer);
    inside_ = outer;
    insideIndex_ = outerIndex;
    // The inner steps restarted the count. After steps inside call 2, the next call of the outer
    // step is number 3 again.
    calls_ = number;
    lastActed_ = around;
}

void PlayedSession::judge(const ExpectationLine& line) {
    ++checks_;
    if (!line.passed) {
        // Tested before failed_ is raised, so only the first difference of a replay becomes a
        // problem line; later ones are still counted and printed.
        if (replay_ && failed_ == 0)
            problems_.push_back("the module differs from the recording first after " + lastActed_ + ", at " +
                                line.place + ": " + line.what + ": recorded " + line.expected + ", found " +
                                line.found);
        ++failed_;
        std::fprintf(err(), "conduvia-host: %s: expect failed: %s: expected %s, found %s\n", line.place.c_str(),
                     line.what.c_str(), line.expected.c_str(), line.found.c_str());
    }
    report_.expectation(line);
}

void PlayedSession::expect(const Step& step, std::size_t index) {
    for (const ExpectationLine& line : check(step, index, lastAnswer_, heard_, host_.mixer())) judge(line);
    // A call the recording made steps from inside that did not come: its steps never ran.
    for (const InsideCall& inside : step.expectation.inside)
        if (inside.call > calls_)
            judge({step.at, index, inside.place, format("observer call %zu, with steps inside it", inside.call), false,
                   "the call", format("%zu call(s)", calls_)});
}

}  // namespace conduvia_host
