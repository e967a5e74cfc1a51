#include "channel_builder.h"

#include <initializer_list>

#include "hostsim/host.h"

namespace hostsim {

namespace {

struct Member {
    const char* key;
    ParamSpec spec;
};

// Plain ranges and starting values are the stand-in's own; texts follow from them.
ParamSpec decibels(float minimum, float maximum, float start) {
    ParamSpec spec = ParamSpec::continuous(minimum, maximum, "dB");
    spec.defaultValue = start;
    spec.value = (start - minimum) / (maximum - minimum);
    return spec;
}

ParamSpec pan() {
    ParamSpec spec = ParamSpec::continuous(-100.0f, 100.0f);
    spec.defaultValue = 0.0f;
    spec.value = 0.5f;
    return spec;
}

ParamSpec hertz(float start) {
    ParamSpec spec = ParamSpec::continuous(20.0f, 20000.0f, "Hz");
    spec.defaultValue = start;
    spec.value = (start - 20.0f) / (20000.0f - 20.0f);
    return spec;
}

void addMembers(Host& host, Node& node, std::initializer_list<Member> members) {
    for (const auto& member : members)
        node.addMember(member.key, host.makeParameter(node.label() + "/" + member.key, member.spec));
}

void addChannelMembers(Host& host, Node& node, const ChannelShape& shape) {
    const ParamSpec toggle = ParamSpec::toggle();
    addMembers(host, node,
               {{"volume", decibels(-60.0f, 6.0f, 0.0f)},
                {"inputGain", decibels(-24.0f, 24.0f, 0.0f)},
                {"inputPhase", toggle},
                {"recordEnable", toggle},
                {"monitor", toggle},
                {"readEnable", toggle},
                {"writeEnable", toggle},
                {"mute", toggle},
                {"solo", toggle},
                {"soloDefeat", toggle},
                {"listen", toggle},
                {"selected", toggle},
                {"outputBusEnable", toggle}});
    const std::string meterLabel = node.label() + "/meter";
    switch (shape.meter) {
    case MeterKind::standard:
        node.addMember("meter", host.make<Meter>(meterLabel, shape.meterChannels));
        break;
    case MeterKind::notMeter:
        node.addMember("meter", host.makeParameter(meterLabel, ParamSpec{}));
        break;
    case MeterKind::none:
        break;
    }
}

const char* standardName(SectionKind kind) {
    switch (kind) {
    case SectionKind::inserts: return "Inserts";
    case SectionKind::sends: return "Sends";
    case SectionKind::foldbacks: return "Foldbacks";
    case SectionKind::directRouting: return "DirectRouting";
    case SectionKind::inputFilter: return "InputFilter";
    case SectionKind::panner: return "Panner";
    case SectionKind::plain: return "Extra";
    case SectionKind::null: break;
    }
    return "";
}

// The shape's count for a counted kind, or -1 for a kind without instances.
int shapeCount(const ChannelShape& shape, SectionKind kind) {
    switch (kind) {
    case SectionKind::inserts: return shape.inserts;
    case SectionKind::sends: return shape.sends;
    case SectionKind::foldbacks: return shape.foldbacks;
    case SectionKind::directRouting: return shape.directRoutingOutputs;
    default: return -1;
    }
}

void fillInstance(Host& host, SectionKind kind, Node& instance) {
    const ParamSpec toggle = ParamSpec::toggle();
    switch (kind) {
    case SectionKind::sends:
        addMembers(host, instance,
                   {{"on", toggle},
                    {"volume", decibels(-60.0f, 6.0f, 0.0f)},
                    {"prePost", toggle},
                    {"panner:panX", pan()},
                    {"panner:panY", pan()},
                    {"panner:panZ", pan()}});
        break;
    case SectionKind::foldbacks:
        addMembers(host, instance,
                   {{"on", toggle}, {"volume", decibels(-60.0f, 6.0f, 0.0f)}, {"prePost", toggle}, {"panner:panX", pan()}});
        break;
    case SectionKind::directRouting: addMembers(host, instance, {{"on", toggle}}); break;
    default: break;
    }
}

void fillSection(Host& host, SectionKind kind, Node& section, int count) {
    if (kind == SectionKind::directRouting) addMembers(host, section, {{"summingMode", ParamSpec::steps(0, 2)}});
    if (kind == SectionKind::inputFilter) {
        addMembers(host, section,
                   {{"bypass", ParamSpec::toggle()},
                    {"lowCutOn", ParamSpec::toggle()},
                    {"lowCutFreq", hertz(20.0f)},
                    {"lowCutSlope", ParamSpec::steps(0, 7)},
                    {"highCutOn", ParamSpec::toggle()},
                    {"highCutFreq", hertz(20000.0f)},
                    {"highCutSlope", ParamSpec::steps(0, 7)}});
    }
    if (kind == SectionKind::panner) {
        addMembers(host, section,
                   {{"panX", pan()},
                    {"panY", pan()},
                    {"panZ", pan()},
                    {"panX2", pan()},
                    {"stereoPanType", ParamSpec::steps(0, 3)},
                    {"pannerType", ParamSpec::steps(0, 10)}});
    }
    const char* instanceName = kind == SectionKind::inserts ? "Slot"
                               : kind == SectionKind::sends ? "Send"
                               : kind == SectionKind::foldbacks ? "Foldback"
                                                                : "Output";
    for (int i = 0; i < count; ++i) {
        Node& instance = host.makeNode(section.label() + "/" + std::to_string(i), std::string(instanceName));
        fillInstance(host, kind, instance);
        section.addChild(&instance);
    }
}

}  // namespace

Node& buildChannel(Host& host, const std::string& name, const ChannelShape& shape) {
    Node& channel = host.makeNode(name, name);
    addChannelMembers(host, channel, shape);
    for (const Section& section : shape.layout) {
        if (section.kind == SectionKind::null) {
            channel.addChild(nullptr);
            continue;
        }
        const int fromShape = shapeCount(shape, section.kind);
        if (section.count < 0 && fromShape == 0) continue;
        const int count = section.count >= 0 ? section.count : fromShape;
        const std::string sectionName = section.name ? *section.name : standardName(section.kind);
        std::optional<std::string> nodeName;
        if (!section.nullName) nodeName = sectionName;
        Node& node = host.makeNode(name + "/" + (section.nullName ? std::string("(null)") : sectionName), nodeName);
        fillSection(host, section.kind, node, count);
        channel.addChild(&node);
    }
    return channel;
}

}  // namespace hostsim
