/*
 * Builds the node tree of a channel: the channel's own parameters and meter first, then one child
 * for each layout entry that is not left out. A section gets its own parameters, then numbered
 * instances, which get theirs by section kind. Labels grow along the path, as in
 * "Ch/Sends/0/volume", so parents are made before what hangs below them. The object table makes
 * all nodes and parameters; the code here only links them.
 */
#include "channel_builder.h"

#include <initializer_list>

#include "hostsim/meter.h"
#include "hostsim/object.h"

namespace hostsim {

namespace {

// Holds the setup by value, so one toggle setup can serve many members.
struct Member {
    const char* key;
    ParamSetup setup;
};

// Plain ranges and starting values are the stand-in's own; texts follow from them.
ParamSetup decibels(float minimum, float maximum, float start) {
    ParamSetup setup = ParamSetup::continuous(minimum, maximum, "dB");
    setup.defaultValue = start;
    setup.value = (start - minimum) / (maximum - minimum);
    return setup;
}

ParamSetup pan() {
    ParamSetup setup = ParamSetup::continuous(-100.0f, 100.0f);
    setup.defaultValue = 0.0f;
    // The middle of -100 to 100, matching the plain default of 0.
    setup.value = 0.5f;
    return setup;
}

// The scale is linear, not logarithmic: 20 gives 0, 20000 gives 1, and 1000 gives only about
// 0.049.
ParamSetup hertz(float start) {
    ParamSetup setup = ParamSetup::continuous(20.0f, 20000.0f, "Hz");
    setup.defaultValue = start;
    setup.value = (start - 20.0f) / (20000.0f - 20.0f);
    return setup;
}

// The key is used twice: as the member's name on the node and as the last part of the parameter's
// label.
void addMembers(ObjectTable& objects, Node& node, std::initializer_list<Member> members) {
    for (const auto& member : members)
        node.addMember(member.key, objects.make<Parameter>(node.label() + "/" + member.key, member.setup));
}

void addChannelMembers(ObjectTable& objects, Node& node, const ChannelShape& shape) {
    const ParamSetup toggle = ParamSetup::toggle();
    addMembers(objects, node,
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
            node.addMember("meter", objects.make<Meter>(meterLabel, shape.meterChannels));
            break;
        case MeterKind::notMeter:
            // Has the same key and label as a real meter, so only asking the member for its
            // interface shows the difference.
            node.addMember("meter", objects.make<Parameter>(meterLabel, ParamSetup{}));
            break;
        case MeterKind::none:
            break;
    }
}

const char* standardName(SectionKind kind) {
    switch (kind) {
        case SectionKind::inserts:
            return "Inserts";
        case SectionKind::sends:
            return "Sends";
        case SectionKind::foldbacks:
            return "Foldbacks";
        case SectionKind::directRouting:
            return "DirectRouting";
        case SectionKind::inputFilter:
            return "InputFilter";
        case SectionKind::panner:
            return "Panner";
        case SectionKind::plain:
            return "Extra";
        case SectionKind::null:
            break;
    }
    // Reached for the null kind alone, which buildChannel handles before it asks for a name.
    return "";
}

// The shape's count for a counted kind, or -1 for a kind without instances.
int shapeCount(const ChannelShape& shape, SectionKind kind) {
    switch (kind) {
        case SectionKind::inserts:
            return shape.inserts;
        case SectionKind::sends:
            return shape.sends;
        case SectionKind::foldbacks:
            return shape.foldbacks;
        case SectionKind::directRouting:
            return shape.directRoutingOutputs;
        default:
            return -1;
    }
}

// Insert slots and instances of the kinds not named here stay without members.
void fillInstance(ObjectTable& objects, SectionKind kind, Node& instance) {
    const ParamSetup toggle = ParamSetup::toggle();
    switch (kind) {
        case SectionKind::sends:
            addMembers(objects, instance,
                       {{"on", toggle},
                        {"volume", decibels(-60.0f, 6.0f, 0.0f)},
                        {"prePost", toggle},
                        {"panner:panX", pan()},
                        {"panner:panY", pan()},
                        {"panner:panZ", pan()}});
            break;
        case SectionKind::foldbacks:
            addMembers(objects, instance,
                       {{"on", toggle},
                        {"volume", decibels(-60.0f, 6.0f, 0.0f)},
                        {"prePost", toggle},
                        {"panner:panX", pan()}});
            break;
        case SectionKind::directRouting:
            addMembers(objects, instance, {{"on", toggle}});
            break;
        default:
            break;
    }
}

// Kinds with fixed parameters get them whatever the count is, so a direct routing section built
// with count 0 still has its summing mode.
void fillSection(ObjectTable& objects, SectionKind kind, Node& section, int count) {
    if (kind == SectionKind::directRouting) addMembers(objects, section, {{"summingMode", ParamSetup::steps(0, 2)}});
    if (kind == SectionKind::inputFilter) {
        addMembers(objects, section,
                   {{"bypass", ParamSetup::toggle()},
                    {"lowCutOn", ParamSetup::toggle()},
                    {"lowCutFreq", hertz(20.0f)},
                    {"lowCutSlope", ParamSetup::steps(0, 7)},
                    {"highCutOn", ParamSetup::toggle()},
                    {"highCutFreq", hertz(20000.0f)},
                    {"highCutSlope", ParamSetup::steps(0, 7)}});
    }
    if (kind == SectionKind::panner) {
        addMembers(objects, section,
                   {{"panX", pan()},
                    {"panY", pan()},
                    {"panZ", pan()},
                    {"panX2", pan()},
                    {"stereoPanType", ParamSetup::steps(0, 3)},
                    {"pannerType", ParamSetup::steps(0, 10)}});
    }
    // Instances of one section share this name; only the index in the label tells them apart.
    // "Output" also serves the remaining kinds, should the layout give them a count.
    const char* instanceName = kind == SectionKind::inserts     ? "Slot"
                               : kind == SectionKind::sends     ? "Send"
                               : kind == SectionKind::foldbacks ? "Foldback"
                                                                : "Output";
    // A count of -1 or 0 makes no instances. The label starts from the section's own label, so a
    // renamed section passes its new name down: "Ch/Sends2/0".
    for (int i = 0; i < count; ++i) {
        Node& instance = objects.make<Node>(section.label() + "/" + std::to_string(i), std::string(instanceName));
        fillInstance(objects, kind, instance);
        section.addChild(&instance);
    }
}

}  // namespace

// Children follow layout order, and duplicates are built as separate nodes with equal labels.
Node& buildChannel(ObjectTable& objects, const std::string& name, const ChannelShape& shape) {
    Node& channel = objects.make<Node>(name, name);
    addChannelMembers(objects, channel, shape);
    for (const Section& section : shape.layout) {
        if (section.kind == SectionKind::null) {
            // The null takes a place among the children, so callers walking them meet it at that
            // position.
            channel.addChild(nullptr);
            continue;
        }
        const int fromShape = shapeCount(shape, section.kind);
        // With foldbacks = 0, an entry with count -1 is left out, while an entry with count 0 goes
        // on and becomes an empty node.
        if (section.count < 0 && fromShape == 0) continue;
        const int count = section.count >= 0 ? section.count : fromShape;
        const std::string sectionName = section.name ? *section.name : standardName(section.kind);
        std::optional<std::string> nodeName;
        // With nullName the node gets no name at all, and its label shows "(null)" instead so that
        // log lines can still be read.
        if (!section.nullName) nodeName = sectionName;
        Node& node =
            objects.make<Node>(name + "/" + (section.nullName ? std::string("(null)") : sectionName), nodeName);
        // Filled by kind and not by name, so a renamed or nameless section has the usual contents.
        fillSection(objects, section.kind, node, count);
        channel.addChild(&node);
    }
    return channel;
}

}  // namespace hostsim
