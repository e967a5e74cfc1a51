// What the recording reads of the host's mixer itself: the channels, their parameters with
// values, texts and traits, and their meters, first when the module acquires its first channel
// (the mixer file's text) and then around each step, so that host changes the module hears of
// only by walking the mixer become host steps. Host thread only. Guarded by tests/recorder.
#include <algorithm>
#include <cmath>

#include "base/hostnodes.h"
#include "channel/paramtable.h"
#include "conduvia/owned.h"
#include "recording.h"

namespace conduvia_recorder {

namespace {

constexpr const char* kMixerName = "KEP Mixer";  // the name the module finds the mixer by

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

uint32 meterCountOf(IHostNode* channel) {
    Owned<IHostParameter> member(channel->findMember("meter"));
    auto meter = queryOwned<IHostMeter>(member.get(), IHostMeter_iid);
    return meter ? meter->meterCount() : 0;
}

double decibels(float level) { return level > 0.0f ? 20.0 * std::log10(static_cast<double>(level)) : -1000.0; }

}  // namespace

IHostNode* Recording::channelList() {
    IHostNode* mixer = directory_ ? directory_->findObject(kMixerName, 0) : nullptr;
    return findChild(mixer, "Channels");
}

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

}  // namespace conduvia_recorder
