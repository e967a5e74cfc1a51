// The session's frame: the mixer and the services it is given, the start through the kit's
// Startup, the step loop and the teardown; after every step it runs the checks (checks.h).
#include "session.h"

#include "checks.h"

#include <cstdarg>
#include <cstdio>

namespace sequence {

using namespace Korvane;
using hostsim::Availability;
using Korvane::Kep::Pellacor::IConduvia;

namespace {

Availability availabilityFrom(std::uint8_t choice) {
    if (choice < 200) return Availability::present;
    return choice < 228 ? Availability::absent : Availability::garbage;
}

}  // namespace

// The model checks the module's own start-up steps; terminate and initialize are steps of the
// sequence and judged where they are made.
Session::Session(Source& source, EntryPoints entry, InternalsCheck* internals)
    : source_(source), internals_(internals), startup_(entry, [this](const conduvia_kit::StepAnswer& answer) {
          using conduvia_kit::Step;
          if (answer.step == Step::initDll) expect(answer.succeeded, "InitDll answers true");
          if (answer.step == Step::getPluginFactory) expect(answer.succeeded, "GetPluginFactory gives the factory");
          if (answer.step == Step::makeInstance) expect(answer.succeeded, "makeInstance makes the component");
          if (answer.step == Step::exitDll) expect(answer.succeeded, "ExitDll answers true");
      }) {
    host_.log().setRecording(false);
    host_.hub().setUnregisterAction(
        [this](const hostsim::Object* object, IDependent* dependent) { unregistering(object, dependent); });
}

Session::~Session() = default;

// A few host channels of varied shape, each with a plug-in in one of its insert slots, and
// services that may be missing or answer with garbage for the whole sequence.
void Session::buildMixer() {
    // A fourth channel is drawn only after three, so that earlier inputs keep most of their meaning.
    std::size_t channels = 1 + source_.below(kMostHostChannels - 1);
    if (channels == kMostHostChannels - 1 && source_.oneIn(2)) channels = kMostHostChannels;
    levels_.resize(channels);
    refused_.resize(channels);
    for (std::size_t c = 0; c < channels; ++c) {
        hostsim::ChannelShape shape;
        shape.inserts = 1 + static_cast<int>(source_.below(3));
        shape.sends = static_cast<int>(source_.below(9));
        shape.foldbacks = static_cast<int>(source_.below(5));
        shape.directRoutingOutputs = static_cast<int>(source_.below(9));
        const std::uint32_t meterKind = source_.below(8);
        shape.meter = meterKind == 0   ? hostsim::MeterKind::none
                      : meterKind == 1 ? hostsim::MeterKind::notMeter
                                       : hostsim::MeterKind::standard;
        shape.meterChannels = source_.below(30);
        // Decoys that a name search must pass over: a null child, a nameless one, near names.
        switch (source_.below(6)) {
            case 0:
                shape.layout.insert(shape.layout.begin(), hostsim::Section::nullChild());
                break;
            case 1:
                shape.layout.insert(shape.layout.begin(), hostsim::Section::plain("Sends "));
                break;
            case 2:
                shape.layout.insert(shape.layout.begin(), hostsim::Section::plain("panner").withNullName());
                break;
            default:
                break;
        }
        auto& channel = host_.mixer().addChannel("Audio " + std::to_string(c + 1), shape);
        plugins_.push_back(&channel.addPlugin(source_.below(static_cast<std::uint32_t>(shape.inserts))));
        pluginChannel_.push_back(c);
        if (source_.oneIn(4)) {
            plugins_.back()->setKnown(false);
            plugins_.push_back(&channel.addPlugin(0));
            pluginChannel_.push_back(c);
        }
    }
    plugins_.push_back(&host_.makePlugin("outside the mixer"));
    pluginChannel_.push_back(kNoChannel);

    Setting& setting = model_.setting;
    setting.registry = source_.oneIn(40) ? Availability::absent : Availability::present;
    setting.directory = source_.oneIn(40) ? Availability::absent : Availability::present;
    setting.hub = availabilityFrom(source_.byte());
    setting.idle = availabilityFrom(source_.byte());
    setting.gainProperty = !source_.oneIn(8);
    hostsim::Context& context = host_.context();
    context.setService(hostsim::Service::instanceRegistry, setting.registry);
    context.setService(hostsim::Service::objectDirectory, setting.directory);
    context.setService(hostsim::Service::changeHub, setting.hub);
    context.setService(hostsim::Service::idleService, setting.idle);
    host_.mixer().node().setGainPropertyPresent(setting.gainProperty);

    const int observers = 3 + static_cast<int>(source_.below(2));
    for (int i = 0; i < observers; ++i) observers_.push_back(std::make_unique<SequenceObserver>(*this, i));
}

bool Session::start() {
    note("start");
    if (!startup_.startModule() || !makeComponent()) return false;
    initialize();
    return settle() && failure_.empty() && checkAfterStep();
}

// makeInstance and the component's interfaces; the start and a restart.
bool Session::makeComponent() {
    const bool made = startup_.makeComponent();
    component_ = startup_.component();
    conduvia_ = startup_.service();
    notices_ = queryOwned<IProjectNotification>(component_, IProjectNotification_iid);
    if (!expect(made && notices_, "the component answers IConduvia and IProjectNotification")) return false;
    model_.componentAlive = true;
    return true;
}

bool Session::run(std::size_t maxSteps) {
    buildMixer();
    if (!start()) return false;
    for (std::size_t n = 0; n < maxSteps && source_.more(); ++n) {
        reacted_ = false;
        step();
        endLingering();
        if (!settle() || !failure_.empty() || !checkAfterStep()) return false;
    }
    return finish();
}

// The host's order: terminate, the plug-ins' last references, the component, the factory, ExitDll.
bool Session::finish() {
    note("finish");
    for (auto& observer : observers_) observer->reaction().times = 0;
    hubReaction_.times = 0;
    if (model_.componentAlive) terminate();
    giveBackClaims();
    if (!settle()) return false;
    for (auto& channel : model_.channels) {
        // The plug-ins give back the references they still hold, each an owned one.
        for (; channel->references > 0; --channel->references) Owned<IChannel>::adopt(channel->pointer).reset();
        if (!channel->alive()) die(*channel);
    }
    notices_.reset();
    startup_.finish();  // the component (terminated above), the factory, ExitDll
    component_ = nullptr;
    conduvia_ = nullptr;
    model_.componentAlive = false;
    if (!failure_.empty()) return false;
    for (auto& observer : observers_)
        if (!expect(observer->unexpectedCalls() == 0, "the channel never calls an observer's FUnknown slots"))
            return false;
    // The module keeps this host's context until the next initialize or until it is unloaded.
    const auto left = host_.leftovers(hostsim::ContextHold::allowOne);
    if (!left.empty()) return expect(false, ("everything given back at the end; left over: " + left.front()).c_str());
    if (!internals_) return true;
    const std::string held = internals_->afterSequence(host_);
    return held.empty() || expect(false, held.c_str());
}

bool Session::expect(bool condition, const char* what) {
    if (condition || !failure_.empty()) return condition;
    failure_ = std::string("expected: ") + what;
    return false;
}

void Session::note(const char* format, ...) {
    char line[160];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    trace_.emplace_back(line);
}

std::string Session::trace() const {
    std::string text;
    for (const std::string& line : trace_) text += line + "\n";
    return text;
}

bool Session::checkAfterStep() {
    // In this order, each only when the ones before agree: a later check may rely on an earlier.
    std::string difference = observersDiffer(observers_);
    if (difference.empty()) difference = registrationsDiffer(model_, host_);
    if (difference.empty()) difference = referencesDiffer(model_, host_);
    if (difference.empty()) difference = channelsDiffer(model_, host_);
    if (!difference.empty()) return expect(false, difference.c_str());
    if (!internals_) return true;
    difference = internals_->check(*this);
    return difference.empty() || expect(false, difference.c_str());
}

}  // namespace sequence
