// The recording's text: steps in the script file's form, each followed by the expect step that
// holds the module's answer and the observer calls it made, steps made inside an observer call
// nested in it. What it reads of the mixer is in mixer_view.cpp, its file in recording_file.cpp.
// Guarded by tests/recorder.
#include "recording.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/hostnodes.h"
#include "conduvia/owned.h"

namespace conduvia_recorder {

namespace {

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

}  // namespace conduvia_recorder
