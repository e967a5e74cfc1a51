// The recording's text: steps in the script file's form, each followed by the expect step that
// holds the module's answer and the observer calls it made, and the mixer file's text taken from
// the host's object model at the first acquireChannel. Guarded by tests/recorder.
#include "recording.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "base/hostnodes.h"
#include "channel/paramtable.h"
#include "conduvia/owned.h"

namespace conduvia_recorder {

namespace {

constexpr const char* kMixerName = "KEP Mixer";  // the name the module finds the mixer by

std::string format(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

std::string resultName(tresult result) {
    switch (result) {
        case kResultOk:
            return "S_OK";
        case kResultFalse:
            return "S_FALSE";
        case kInvalidArgument:
            return "E_INVALIDARG";
        case kNotImplemented:
            return "E_NOTIMPL";
        case kNoInterface:
            return "E_NOINTERFACE";
        default:
            return format("0x%08X", static_cast<unsigned>(result));
    }
}

template <class T>
T* service(IHostServiceProvider* context, const TUID& iid) {
    void* out = nullptr;
    if (!context || context->getService(iid, &out) != kResultOk) return nullptr;
    return static_cast<T*>(out);
}

// Every host path of a channel the module reads: the parameter table's rows, each instance of an
// indexed row, and the pan type list the module watches.
template <class Visit>
void forEachPath(IHostNode* channel, Visit visit) {
    for (const auto& row : Korvane::Conduvia::gParamDefs) {
        const std::string section = row.section;
        if (section.empty()) {
            visit(row.key, channel, row.key);
            continue;
        }
        IHostNode* node = findChild(channel, row.section);
        if (!node) continue;
        if (row.count == 0) {
            visit(section + "/" + row.key, node, row.key);
            continue;
        }
        for (int32 k = 0, n = node->childCount(); k < n && k < static_cast<int32>(row.count); ++k)
            if (IHostNode* instance = node->child(k))
                visit(section + "/" + std::to_string(k) + "/" + row.key, instance, row.key);
    }
    if (IHostNode* panner = findChild(channel, "Panner")) visit("Panner/pannerType", panner, "pannerType");
}

int32 childCountOf(IHostNode* channel, const char* section) {
    IHostNode* node = findChild(channel, section);
    return node ? node->childCount() : 0;
}

// The file's text after the steps: the file is whole whenever it ends with them.
constexpr char kClosing[] = "\n  ]\n}\n";
// The header's status is rewritten in place: this much room, padded with spaces.
constexpr std::size_t kStatusRoom = 160;

std::FILE* openFile(const std::string& path) {
#if defined(_WIN32)
    std::wstring wide(path.size() + 1, L'\0');
    wide.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), static_cast<int>(wide.size()))));
    if (!wide.empty()) wide.pop_back();
    return _wfopen(wide.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

bool seekTo(std::FILE* file, std::uint64_t at) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<long long>(at), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}

uint32 meterCountOf(IHostNode* channel) {
    Owned<IHostParameter> member(channel->findMember("meter"));
    auto meter = queryOwned<IHostMeter>(member.get(), IHostMeter_iid);
    return meter ? meter->meterCount() : 0;
}

double decibels(float level) { return level > 0.0f ? 20.0 * std::log10(static_cast<double>(level)) : -1000.0; }

}  // namespace

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (byte < 0x20)
            out += format("\\u%04x", byte);
        else
            out += c;
    }
    return out + "\"";
}

std::string number(double value) {
    if (!std::isfinite(value)) return value > 0 ? "1e308" : (value < 0 ? "-1e308" : "0");
    return format("%.17g", value);
}

std::string utf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

Recording::Recording(std::string path, std::size_t limit, std::string module)
    : path_(std::move(path)), limit_(limit), module_(std::move(module)) {}

void Recording::useContext(IHostServiceProvider* context) {
    if (context_) return;
    context_ = context;
    context_->addRef();
    idle_ = service<IHostIdleService>(context, IHostIdleService_iid);
    directory_ = service<IHostObjectDirectory>(context, IHostObjectDirectory_iid);
}

void Recording::close() {
    if (idle_) idle_->release();
    if (directory_) directory_->release();
    if (context_) context_->release();
    idle_ = nullptr;
    directory_ = nullptr;
    context_ = nullptr;
}

uint32 Recording::now() {
    const uint32 clock = idle_ ? idle_->currentTime() : lastAt_;
    // The steps of a script keep time order: a clock that steps back is held where it was.
    if (static_cast<int32>(clock - lastAt_) > 0) lastAt_ = clock;
    return lastAt_;
}

void Recording::append(const std::string& step) {
    if (full_ || stopped_) return;
    if (framed_ + steps_.size() + step.size() > limit_) {
        full_ = true;
        return;
    }
    // Without room the recording stops where it is; the session goes on.
    try {
        steps_.reserve(steps_.size() + step.size() + 6);
    } catch (...) {
        full_ = true;
        return;
    }
    const std::string indent(4 + 4 * frames_.size(), ' ');
    steps_ += (steps_.empty() ? "\n" : ",\n") + indent;
    steps_ += step;
}

std::string Recording::heardExpect(uint32 at) {
    std::vector<std::string> names;
    for (const auto& call : heard_)
        if (std::find(names.begin(), names.end(), call.observer) == names.end()) names.push_back(call.observer);
    auto heardOf = [&](const std::string* observer) {
        std::string ids, values;
        int changes = 0, meters = 0, closed = 0;
        for (const auto& call : heard_) {
            if (observer && call.observer != *observer) continue;
            if (call.kind == 1) ++meters;
            if (call.kind == 2) ++closed;
            for (const auto& [id, value] : call.changes) {
                ids += (changes ? ", " : "") + std::to_string(id);
                values += (changes ? ", " : "") + number(value);
                ++changes;
            }
        }
        std::string text = "\"heard\": {";
        if (observer) text += "\"observer\": " + quoted(*observer) + ", ";
        text += format("\"changes\": %d, ", changes);
        if (changes) text += "\"ids\": [" + ids + "], \"values\": [" + values + "], ";
        return text + format("\"meters\": %d, \"closed\": %d}", meters, closed);
    };
    std::string text = heardOf(nullptr) + insideOf();
    if (names.size() > 1)
        for (const auto& name : names)
            text += "},\n    {\"at\": " + std::to_string(at) + ", \"do\": \"expect\", " + heardOf(&name);
    return text;
}

// The observer calls that had plug-in calls inside them, each by its number among the calls heard.
std::string Recording::insideOf() const {
    std::string text;
    for (std::size_t k = 0; k < heard_.size(); ++k) {
        if (heard_[k].inside.empty()) continue;
        text += (text.empty() ? ", \"inside\": [" : ", ") + format("{\"call\": %zu, \"observer\": ", k + 1) +
                quoted(heard_[k].observer) + ", \"steps\": [" + heard_[k].inside + "]}";
    }
    return text.empty() ? text : text + "]";
}

bool Recording::enterObserverCall() noexcept {
    try {
        frames_.reserve(frames_.size() + 1);  // the only step that may fail, before anything moves
    } catch (...) {
        stop("the recorder ran out of memory");
        return false;
    }
    frames_.push_back({std::move(steps_), std::move(heard_), tickExpect_, tickAt_, std::move(pendingRead_),
                       std::move(pendingAnswer_), pendingChannel_, pendingId_, pendingValue_, terminatePending_,
                       terminateResult_, terminateAt_, depth});
    framed_ += frames_.back().steps.size();
    steps_.clear();
    heard_.clear();
    tickExpect_ = false;
    pendingRead_.clear();
    pendingAnswer_.clear();
    pendingChannel_ = nullptr;
    terminatePending_ = false;
    depth = 0;
    return true;
}

void Recording::leaveObserverCall() noexcept {
    std::string inside;
    try {
        flushPending();
        inside = std::move(steps_);
        if (!inside.empty()) inside += "\n" + std::string(4 * frames_.size(), ' ');
    } catch (...) {
        stop("the recorder ran out of memory");
        inside.clear();
    }
    Frame& frame = frames_.back();
    framed_ -= frame.steps.size();
    steps_ = std::move(frame.steps);
    heard_ = std::move(frame.heard);
    tickExpect_ = frame.tickExpect;
    tickAt_ = frame.tickAt;
    pendingRead_ = std::move(frame.pendingRead);
    pendingAnswer_ = std::move(frame.pendingAnswer);
    pendingChannel_ = frame.pendingChannel;
    pendingId_ = frame.pendingId;
    pendingValue_ = frame.pendingValue;
    terminatePending_ = frame.terminatePending;
    terminateResult_ = frame.terminateResult;
    terminateAt_ = frame.terminateAt;
    depth = frame.depth;
    frames_.pop_back();
    if (!heard_.empty()) heard_.back().inside = std::move(inside);
}

void Recording::flushPending() {
    if (tickExpect_) {
        // Every handler of the tick has run: its expect holds what all of them caused.
        tickExpect_ = false;
        if (!heard_.empty())
            append(format("{\"at\": %u, \"do\": \"expect\", ", static_cast<unsigned>(tickAt_)) + heardExpect(tickAt_) +
                   "}");
    }
    if (pendingRead_.empty()) return;
    const uint32 at = lastAt_;
    append(pendingRead_);
    append(format("{\"at\": %u, \"do\": \"expect\", ", static_cast<unsigned>(at)) + pendingAnswer_ + heardExpect(at) +
           "}");
    pendingRead_.clear();
    pendingAnswer_.clear();
    pendingChannel_ = nullptr;
}

void Recording::flushTerminate() {
    if (!terminatePending_) return;
    terminatePending_ = false;
    heard_.clear();
    append(format("{\"at\": %u, \"do\": \"terminate\"}", static_cast<unsigned>(terminateAt_)));
    append(format("{\"at\": %u, \"do\": \"expect\", \"result\": ", static_cast<unsigned>(terminateAt_)) +
           quoted(resultName(terminateResult_)) + "}");
}

void Recording::pluginStep(const char* action, const std::string& members, const std::string& answer) {
    sync(false);  // what the call itself changed on the host is the module's doing, not a step
    const uint32 at = now();
    append(format("{\"at\": %u, \"do\": \"%s\"", static_cast<unsigned>(at), action) + members + "}");
    append(format("{\"at\": %u, \"do\": \"expect\", ", static_cast<unsigned>(at)) + answer + heardExpect(at) + "}");
}

void Recording::readStep(const std::string& claim, uint32 id, tresult result, double value) {
    sync(false);
    const uint32 at = now();
    pendingRead_ = format("{\"at\": %u, \"do\": \"read\", \"claim\": ", static_cast<unsigned>(at)) + quoted(claim) +
                   format(", \"id\": %u}", static_cast<unsigned>(id));
    pendingAnswer_ = "\"result\": " + quoted(resultName(result)) + ", ";
    if (result == kResultOk) pendingAnswer_ += "\"value\": " + number(value) + ", ";
    pendingChannel_ = result == kResultOk ? lastChannel_ : nullptr;
    pendingId_ = id;
    pendingValue_ = value;
}

bool Recording::formatOfRead(const void* channel, uint32 id, double value, tresult result, const std::u16string& text) {
    if (pendingRead_.empty() || channel != pendingChannel_ || id != pendingId_ || value != pendingValue_ ||
        result != kResultOk || !heard_.empty())
        return false;
    pendingAnswer_ += "\"text\": " + quoted(utf8(text)) + ", ";
    flushPending();
    return true;
}

void Recording::hostStep(const char* action, const std::string& members) {
    flushPending();
    flushTerminate();
    heard_.clear();
    const uint32 at = now();
    append(format("{\"at\": %u, \"do\": \"%s\"", static_cast<unsigned>(at), action) + members + "}");
}

void Recording::hostDone() {
    sync(false);
    const uint32 at = lastAt_;
    append(format("{\"at\": %u, \"do\": \"expect\", ", static_cast<unsigned>(at)) + heardExpect(at) + "}");
}

// --- the plug-in's side -------------------------------------------------------------------------

std::string Recording::claimFor(const void* channel) {
    flushPending();
    flushTerminate();
    // Host changes found inside an observer call are taken in: only plug-in steps nest. The
    // structure is followed at the next step outside it.
    if (!nested()) followStructure();
    sync(!nested());
    heard_.clear();
    const auto found = claims_.find(channel);
    return found == claims_.end() || found->second.empty() ? "" : found->second.back();
}

IHostNode* Recording::channelList() {
    IHostNode* mixer = directory_ ? directory_->findObject(kMixerName, 0) : nullptr;
    return findChild(mixer, "Channels");
}

void Recording::acquire(IPlugInstance* instance, bool& named, std::string& plugin) {
    flushPending();
    flushTerminate();
    if (mixer_.empty()) snapshotMixer(instance);
    if (!nested()) followStructure();
    sync(!nested(), true);
    heard_.clear();
    named = plugins_.count(instance) != 0;
    if (named) {
        plugin = plugins_[instance];
        return;
    }
    // A plug-in the mixer file does not hold: the step before its acquire puts it where it is.
    IHostNode* list = channelList();
    for (int32 c = 0, n = list ? list->childCount() : 0; c < n; ++c) {
        IHostNode* channel = list->child(c);
        IHostNode* inserts = findChild(channel, "Inserts");
        for (int32 s = 0, slots = inserts ? inserts->childCount() : 0; s < slots; ++s) {
            IHostNode* slot = inserts->child(s);
            IHostNode* node = slot ? slot->child(0) : nullptr;
            if (!node || queryOwned<IPlugInstance>(node, IPlugInstance_iid).get() != instance) continue;
            const char* name = channel->name();
            plugin = format("plugin%zu", plugins_.size() + 1);
            plugins_[instance] = plugin;
            placed_[instance] = {channel, s};
            hostStep("addPlugin", ", \"plugin\": " + quoted(plugin) + ", \"channel\": " + quoted(name ? name : "") +
                                      format(", \"slot\": %d", static_cast<int>(s)));
            heard_.clear();
            named = true;
            return;
        }
    }
    // In no insert slot: a loose plug-in object, which the module must not find.
    plugin = format("plugin%zu", plugins_.size() + 1);
    plugins_[instance] = plugin;
    placed_[instance] = {};
    hostStep("addPlugin", ", \"plugin\": " + quoted(plugin) + ", \"loose\": true");
    heard_.clear();
    named = true;
}

void Recording::acquired(const void* channel, const std::string& plugin, bool gave, const void* hostChannel) {
    for (auto& followed : channels_)
        if (followed.node == hostChannel) followed.acquired = true;
    const std::string claim = ++claimCount_ == 1 ? "main" : format("claim%d", claimCount_);
    if (gave) claims_[channel].push_back(claim);
    pluginStep("acquire", ", \"claim\": " + quoted(claim) + ", \"plugin\": " + quoted(plugin),
               std::string("\"channel\": ") + (gave ? "true" : "false") + ", ");
}

void Recording::released(const void* channel, tresult result) {
    auto& open = claims_[channel];
    const std::string claim = open.back();
    open.pop_back();
    pluginStep("release", ", \"claim\": " + quoted(claim), "\"result\": " + quoted(resultName(result)) + ", ");
}

std::string Recording::observerName(const void* observer) {
    const auto found = observers_.find(observer);
    if (found != observers_.end()) return found->second;
    const std::string name = observers_.empty() ? "main" : format("observer%zu", observers_.size() + 1);
    observers_[observer] = name;
    return name;
}

// --- the host's side ----------------------------------------------------------------------------

void Recording::changed(const void* object, int32 message) {
    flushPending();
    flushTerminate();
    heard_.clear();
    const bool walked = followStructure();  // a meter count the module is told of, say
    for (auto& channel : channels_) {
        if (channel.gone) continue;
        if (object == channel.node && message == kMessageChannelRemoved) {
            channel.gone = true;
            hostStep("removeChannel", ", \"channel\": " + quoted(channel.name));
            return;
        }
        for (auto& parameter : channel.parameters) {
            if (object != parameter.identity) continue;
            const std::string where =
                ", \"channel\": " + quoted(channel.name) + ", \"param\": " + quoted(parameter.path);
            if (message == kMessageGoingAway) {
                parameter.present = false;
                hostStep("remove", where);
                return;
            }
            // The value the host holds now: the module reads the same in its update.
            std::vector<FollowedParameter> now;
            readParameters(channel, now);
            for (const auto& current : now) {
                if (current.path != parameter.path) continue;
                parameter = current;
                if (parameter.steps)
                    hostStep("setInteger", where + format(", \"value\": %d", static_cast<int>(parameter.integer)));
                else
                    hostStep("set", where + ", \"value\": " + number(parameter.value));
                return;
            }
        }
    }
    // An object the recording does not follow: the time alone, unless the walk found the change.
    if (!walked) hostStep("idle", "");
}

// One pass of the host's idle loop reaches each handler in turn: the first call is the step, the
// others are the same pass.
void Recording::tick() {
    const uint32 clock = idle_ ? idle_->currentTime() : lastAt_;
    if (tickExpect_ && clock == tickAt_) return;
    flushPending();
    flushTerminate();
    followStructure();
    for (auto& channel : channels_) {
        if (channel.gone) continue;
        const std::string step = meterStep(channel);
        if (!step.empty()) hostStep("meter", step);
    }
    hostStep("idle", ", \"run\": true");
    tickAt_ = lastAt_;
}

void Recording::tickDone() { tickExpect_ = true; }

void Recording::heard(HeardCall call) { heard_.push_back(std::move(call)); }

void Recording::terminateCalled(tresult result) {
    flushPending();
    flushTerminate();
    // Held back: the terminate of the host's teardown is no step, one followed by more is.
    terminatePending_ = true;
    closeAllClaims();
    terminateResult_ = result;
    terminateAt_ = now();
}

void Recording::initializeCalled(tresult result, bool first) {
    flushPending();
    if (first) return;
    flushTerminate();
    heard_.clear();
    pluginStep("initialize", "", "\"result\": " + quoted(resultName(result)) + ", ");
}

// --- the mixer ----------------------------------------------------------------------------------

void Recording::readParameters(FollowedChannel& channel, std::vector<FollowedParameter>& into) {
    forEachPath(channel.node, [&](const std::string& path, IHostNode* node, const char* key) {
        Owned<IHostParameter> parameter(node->findMember(key));
        FollowedParameter followed;
        followed.path = path;
        followed.identity = parameter.get();
        followed.present = parameter.get() != nullptr;
        if (parameter) {
            followed.value = parameter->normalizedValue();
            followed.steps = path == "Panner/pannerType" && parameter->valueKind() == kValueKindSteps;
            followed.integer = parameter->integerValue();
        }
        into.push_back(std::move(followed));
    });
}

FollowedChannel* Recording::follow(IHostNode* node) {
    for (auto& channel : channels_)
        if (channel.node == node && !channel.gone) return &channel;
    FollowedChannel channel;
    channel.node = node;
    const char* name = node->name();
    channel.name = name ? name : "";
    channel.meters = meterCountOf(node);
    readParameters(channel, channel.parameters);
    channels_.push_back(std::move(channel));
    return &channels_.back();
}

std::string Recording::channelShape(IHostNode* node) {
    return format(
        "\"inserts\": %d, \"sends\": %d, \"foldbacks\": %d, \"directRoutingOutputs\": %d, "
        "\"meterChannels\": %u",
        static_cast<int>(childCountOf(node, "Inserts")), static_cast<int>(childCountOf(node, "Sends")),
        static_cast<int>(childCountOf(node, "Foldbacks")), static_cast<int>(childCountOf(node, "DirectRouting")),
        static_cast<unsigned>(meterCountOf(node)));
}

std::string Recording::meterStep(FollowedChannel& channel) {
    Owned<IHostParameter> member(channel.node->findMember("meter"));
    auto meter = queryOwned<IHostMeter>(member.get(), IHostMeter_iid);
    if (!meter || meter->meterCount() == 0) return "";
    std::string levels;
    for (uint32 i = 0, n = meter->meterCount(); i < n; ++i) {
        Owned<IHostMeterChannel> one(meter->meterChannel(i));
        levels += (i ? ", " : "") + number(decibels(one ? one->level() : 0.0f));
    }
    std::string& last = meterLevels_[channel.node];
    if (levels == last) return "";
    last = levels;
    return ", \"channel\": " + quoted(channel.name) + ", \"levels\": [" + levels + "]";
}

// The mixer file's plug-in is the first one acquired when it sits in an insert slot, else the
// first plug-in object in a slot.
// What the host gave for each parameter at the first acquireChannel: its text, value kind, integer
// range, traits and attribute bits, for the developer to compare with the replay's host.
std::string Recording::hostTraits(FollowedChannel& channel) {
    std::string out;
    forEachPath(channel.node, [&](const std::string& path, IHostNode* node, const char* key) {
        Owned<IHostParameter> parameter(node->findMember(key));
        if (!parameter) return;
        char16 text[P::kTextLength] = {};
        int32 size = P::kTextLength * static_cast<int32>(sizeof(char16));
        const bool shown = parameter->getValueText(text, &size) >= 0;
        text[P::kTextLength - 1] = 0;
        std::string entry =
            quoted(path) + ": {\"text\": " + (shown ? quoted(utf8(std::u16string(text))) : std::string("null")) +
            format(", \"kind\": %d, \"integer\": [%d, %d]", static_cast<int>(parameter->valueKind()),
                   static_cast<int>(parameter->integerMinimum()), static_cast<int>(parameter->integerMaximum()));
        if (auto traits = queryOwned<IHostParameterTraits>(parameter.get(), IHostParameterTraits_iid)) {
            float standard = 0.0f;
            const bool hasDefault = traits->getDefault(&standard);
            entry +=
                ", \"range\": [" + number(traits->minimum()) + ", " + number(traits->maximum()) +
                "], \"default\": " + (hasDefault ? number(standard) : std::string("null")) +
                format(", \"attributes\": %d", (traits->hasAttribute(kHostAttribute1) ? kHostAttribute1 : 0) |
                                                   (traits->hasAttribute(kHostAttribute10) ? kHostAttribute10 : 0));
        }
        out += (out.empty() ? "" : ", ") + entry + "}";
    });
    return out;
}

void Recording::snapshotMixer(IPlugInstance* first) {
    IHostNode* mixer = directory_ ? directory_->findObject(kMixerName, 0) : nullptr;
    IHostNode* list = findChild(mixer, "Channels");
    double gain = 1.0;
    if (auto property = queryOwned<IMixerGainProperty>(mixer, IMixerGainProperty_iid)) property->getValue(&gain);
    std::string channels;
    std::string plugin;
    const void* main = nullptr;
    const void* fallback = nullptr;
    std::string mainAt, fallbackAt;
    for (int32 c = 0, n = list ? list->childCount() : 0; c < n; ++c) {
        IHostNode* node = list->child(c);
        if (!node) continue;
        FollowedChannel& channel = *follow(node);
        std::string values;
        for (const auto& parameter : channel.parameters)
            if (parameter.present)
                values +=
                    std::string(values.empty() ? "" : ", ") + quoted(parameter.path) + ": " + number(parameter.value);
        channels += std::string(channels.empty() ? "\n    " : ",\n    ") + "{\"name\": " + quoted(channel.name) + ", " +
                    channelShape(node) + ", \"values\": {" + values + "},\n     \"host\": {" + hostTraits(channel) +
                    "}}";
        meterStep(channel);  // the levels as they start
        IHostNode* inserts = findChild(node, "Inserts");
        for (int32 s = 0, slots = inserts ? inserts->childCount() : 0; s < slots; ++s) {
            IHostNode* slot = inserts->child(s);
            IHostNode* instance = slot ? slot->child(0) : nullptr;
            auto face = queryOwned<IPlugInstance>(instance, IPlugInstance_iid);
            if (!face) continue;
            const std::string at =
                "{\"channel\": " + quoted(channel.name) + format(", \"slot\": %d}", static_cast<int>(s));
            if (!main && face.get() == first) {
                main = first;
                mainAt = at;
            }
            if (!fallback) {
                fallback = face.get();
                fallbackAt = at;
            }
        }
    }
    if (!main) {
        main = fallback;
        mainAt = fallbackAt;
    }
    if (main) plugins_[main] = "main";
    plugin = mainAt;
    mixer_ = "{\"gain\": " + number(gain) + ", \"plugin\": " + (plugin.empty() ? "null" : plugin) +
             ", \"channels\": [" + channels + "\n  ]}";
}

// Values the host changed without telling the module (it had not asked to hear them) are set
// before the plug-in's next call, so that a replay's module reads what this one read.
void Recording::sync(bool emit, bool everyChannel) {
    for (auto& channel : channels_) {
        if (channel.gone || (!channel.acquired && !everyChannel)) continue;
        std::vector<FollowedParameter> now;
        readParameters(channel, now);
        for (const auto& current : now) {
            FollowedParameter* known = nullptr;
            for (auto& parameter : channel.parameters)
                if (parameter.path == current.path) known = &parameter;
            if (!known) continue;
            const std::string where = ", \"channel\": " + quoted(channel.name) + ", \"param\": " + quoted(current.path);
            if (!emit) {
            } else if (known->present && !current.present) {
                hostStep("remove", where);
            } else if (current.present && (!known->present || known->value != current.value ||
                                           (current.steps && known->integer != current.integer))) {
                if (current.steps)
                    hostStep("setInteger", where + format(", \"value\": %d", static_cast<int>(current.integer)));
                else
                    hostStep("set", where + ", \"value\": " + number(current.value));
            }
            *known = current;
        }
    }
}

// The module finds channels and plug-ins by walking the mixer each time, so what it walked into
// is only in the recording when the recording walks too: before each plug-in call, at each idle
// tick and each update. Allocates nothing while the mixer stays as it was.
bool Recording::followStructure() {
    if (mixer_.empty()) return false;  // the first acquire takes the mixer as it is
    const std::size_t before = steps_.size();
    IHostNode* list = channelList();
    const int32 count = list ? list->childCount() : 0;
    for (auto& channel : channels_) {
        if (channel.gone) continue;
        bool listed = false;
        for (int32 c = 0; c < count && !listed; ++c) listed = list->child(c) == channel.node;
        if (listed) continue;
        channel.gone = true;  // the module was not told: a host that is tells it by update
        hostStep("removeChannel", ", \"channel\": " + quoted(channel.name));
    }
    for (int32 c = 0; c < count; ++c) {
        IHostNode* node = list->child(c);
        if (!node) continue;
        const auto known = std::find_if(channels_.begin(), channels_.end(), [&](const FollowedChannel& channel) {
            return channel.node == node && !channel.gone;
        });
        if (known == channels_.end()) {
            addedChannel(node);
            continue;
        }
        const uint32 meters = meterCountOf(node);
        if (meters == known->meters) continue;
        known->meters = meters;
        hostStep("meterChannels",
                 ", \"channel\": " + quoted(known->name) + format(", \"count\": %u", static_cast<unsigned>(meters)));
    }
    for (int32 c = 0; c < count; ++c) {
        IHostNode* channel = list->child(c);
        IHostNode* inserts = findChild(channel, "Inserts");
        for (int32 s = 0, slots = inserts ? inserts->childCount() : 0; s < slots; ++s) {
            IHostNode* slot = inserts->child(s);
            auto instance = queryOwned<IPlugInstance>(slot ? slot->child(0) : nullptr, IPlugInstance_iid);
            const auto named = plugins_.find(instance.get());
            if (!instance || named == plugins_.end()) continue;
            const auto found = placed_.find(instance.get());
            if (found == placed_.end()) {
                placed_[instance.get()] = {channel, s};  // the mixer file's plug-in, first walked
                continue;
            }
            if (found->second.channel == channel && found->second.slot == s) continue;
            found->second = {channel, s};
            const char* name = channel->name();
            hostStep("movePlugin", ", \"plugin\": " + quoted(named->second) + ", \"channel\": " +
                                       quoted(name ? name : "") + format(", \"slot\": %d", static_cast<int>(s)));
        }
    }
    return steps_.size() != before;
}

// A channel the mixer file does not hold: added with its shape, then each value it holds set (or
// taken away), so that the replay's channel reads as this one.
void Recording::addedChannel(IHostNode* node) {
    const char* name = node->name();
    hostStep("addChannel", ", \"name\": " + quoted(name ? name : "") + ", " + channelShape(node));
    FollowedChannel& channel = *follow(node);
    for (const auto& parameter : channel.parameters) {
        const std::string where = ", \"channel\": " + quoted(channel.name) + ", \"param\": " + quoted(parameter.path);
        if (!parameter.present)
            hostStep("remove", where);
        else if (parameter.steps)
            hostStep("setInteger", where + format(", \"value\": %d", static_cast<int>(parameter.integer)));
        else
            hostStep("set", where + ", \"value\": " + number(parameter.value));
    }
}

void Recording::save() {
    if (depth != 0 || mixer_.empty() || !active()) return;
    if (file_ && saved_ == steps_.size() && !full_) return;  // nothing new since the last save
    if (!writeOut(false)) stop("the recording could not be written");
}

bool Recording::write() {
    try {
        return writeFile();
    } catch (...) {
        // No room for the file's text: the file stays as the last save left it (or is not there).
        if (file_) std::fclose(file_);
        file_ = nullptr;
        return false;
    }
}

bool Recording::writeFile() {
    if (!active()) return false;
    flushPending();
    return writeOut(true);
}

std::string Recording::status(bool settled) const {
    std::string text = std::string("\"complete\": ") + (settled && !full_ && !stopped_ ? "true" : "false");
    if (!settled) text += ", \"unfinished\": true";  // the host ended before the unload settled it
    if (stopped_)
        text += ", \"stopped\": " + quoted(stopped_);
    else if (full_)
        text += format(", \"stopped\": \"the recording reached its limit of %zu bytes\"", limit_);
    return text;
}

// The file is valid JSON after each write: the steps not in it yet go over its closing brackets,
// the brackets after them, then the header's status in its room. A write cut short leaves the
// file without its closing brackets, which the player refuses with the place.
bool Recording::writeOut(bool settled) {
    if (fileFailed_) return false;
    const bool fresh = !file_;
    if (fresh) {
        std::string head = "{\n  \"recording\": {\"module\": " + quoted(module_) + ", ";
        const std::string now = status(settled);
        // Room for the status a later write settles; none when the file is written whole at unload.
        const std::size_t room = settled ? now.size() : std::max(kStatusRoom, now.size());
        const std::uint64_t at = head.size();
        head += now + std::string(room - now.size(), ' ') + "},\n";
        head += "  \"setup\": \"recorded\",\n";
        head += "  \"tick\": 0,\n";  // the idle loop runs at the recorded idle steps only
        head += "  \"mixer\": " + (mixer_.empty() ? std::string("null") : mixer_) + ",\n";
        head += "  \"steps\": [";
        file_ = openFile(path_);
        if (!file_) {
            fileFailed_ = true;
            return false;
        }
        statusAt_ = at;
        statusRoom_ = room;
        savedStatus_ = now;
        stepsAt_ = head.size();
        saved_ = 0;
        if (std::fwrite(head.data(), 1, head.size(), file_) != head.size()) return fileFailure();
    }
    if (fresh || saved_ < steps_.size()) {
        const std::size_t size = steps_.size() - saved_;
        if (!seekTo(file_, stepsAt_ + saved_) || std::fwrite(steps_.data() + saved_, 1, size, file_) != size ||
            std::fwrite(kClosing, 1, sizeof kClosing - 1, file_) != sizeof kClosing - 1)
            return fileFailure();
        saved_ = steps_.size();
    }
    const std::string now = status(settled);
    if (now != savedStatus_ && now.size() <= statusRoom_) {
        const std::string text = now + std::string(statusRoom_ - now.size(), ' ');
        if (!seekTo(file_, statusAt_) || std::fwrite(text.data(), 1, text.size(), file_) != text.size())
            return fileFailure();
        savedStatus_ = now;
    }
    if (std::fflush(file_) != 0) return fileFailure();
    if (!settled) return true;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    fileFailed_ = !closed;
    return closed;
}

bool Recording::fileFailure() {
    std::fclose(file_);
    file_ = nullptr;
    fileFailed_ = true;
    return false;
}

}  // namespace conduvia_recorder
