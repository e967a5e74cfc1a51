/*
 * Builds the host's channels from a parsed mixer document and puts the plug-in into one of their
 * insert slots. buildMixer reads one channel at a time and adds it to the host before reading the
 * next, so names and value paths are checked against the mixer as built so far. The plug-in's
 * place is read after the channels, because its channel must be found among them. A BadFile can
 * leave the host holding the channels added before the failure.
 */
#include "files/mixer_file.h"

#include "files/host_paths.h"

namespace conduvia_host {

namespace {

// Generous bounds that keep a mistyped count from building a huge tree.
constexpr long long kMostChildren = 64;
constexpr long long kMostMeterChannels = 24;
constexpr std::size_t kMostChannels = 256;

// An absent key gives the standard count. The range check comes before the cast, so the result
// fits an int whatever number the file holds.
int count(ObjectReader& reader, const char* key, int standard, long long highest = kMostChildren) {
    return static_cast<int>(reader.optionalInteger(key, 0, highest).value_or(standard));
}

ChannelSummary readChannel(ObjectReader& reader, hostsim::Mixer& mixer) {
    const hostsim::ChannelShape standard;
    ChannelSummary channel;
    channel.name = reader.text("name");
    if (channel.name.empty()) reader.fail("name", "expected a channel name, found an empty text");
    // Finds duplicates only because buildMixer has already added the earlier channels to this
    // mixer.
    if (findChannel(mixer, channel.name)) reader.fail("name", "a second host channel named \"" + channel.name + "\"");
    channel.shape.inserts = count(reader, "inserts", standard.inserts);
    channel.shape.sends = count(reader, "sends", standard.sends);
    channel.shape.foldbacks = count(reader, "foldbacks", standard.foldbacks);
    channel.shape.directRoutingOutputs = count(reader, "directRoutingOutputs", standard.directRoutingOutputs);
    channel.shape.meterChannels = static_cast<hostsim::uint32>(
        count(reader, "meterChannels", static_cast<int>(standard.meterChannels), kMostMeterChannels));
    return channel;
}

// Start values go in before the module is loaded, so no dependent hears them.
void setValues(ObjectReader& channelReader, hostsim::HostChannel& channel) {
    auto values = channelReader.optionalObject("values");
    if (!values) return;
    for (const std::string& path : values->allKeys()) {
        const double value = values->number(path.c_str());
        hostsim::Parameter* parameter = findParameter(channel, path);
        if (!parameter)
            values->fail(path,
                         "host channel \"" + channel.name() + "\" has no parameter \"" + path +
                             "\" (expected a host path such as \"volume\", \"Panner/panX\" or \"Sends/0/volume\")");
        // A host stores normalized values; the file states what the channel starts from, so a
        // value outside that is a mistake in the file (a script's set may still send one).
        if (!(value >= 0.0 && value <= 1.0))
            values->fail(
                path, "expected a normalized value from 0 to 1, found " + describeFound(values->value(path.c_str())));
        // Both ends are allowed: 0 and 1 get here, while 1.5 or -0.1 has failed above with the
        // place of its own key.
        parameter->hostSet(static_cast<float>(value));
    }
}

}  // namespace

BuiltMixer buildMixer(const JsonFile& file, hostsim::Host& host) {
    ObjectReader top(file, file.document, JsonPointer());
    BuiltMixer built;
    built.gain = top.optionalNumber("gain").value_or(1.0);
    top.optionalText("$schema");  // the file's JSON Schema, for editors; not checked here
    const Json& channels = top.array("channels");
    if (channels.empty()) top.fail("channels", "expected at least one host channel, found an empty array");
    if (channels.size() > kMostChannels) top.fail("channels", "expected at most 256 host channels");
    for (std::size_t i = 0; i < channels.size(); ++i) {
        ObjectReader reader(file, channels[i], top.placeOf("channels") / i);
        ChannelSummary channel = readChannel(reader, host.mixer());
        hostsim::HostChannel& hostChannel = host.mixer().addChannel(channel.name, channel.shape);
        setValues(reader, hostChannel);
        reader.optionalObject("host");  // a recording's: what the recorded host gave, for people
        reader.finish();
        built.channels.push_back(std::move(channel));
    }
    ObjectReader plugin = top.object("plugin");
    const std::string channelName = plugin.text("channel");
    built.pluginChannel = findChannel(host.mixer(), channelName);
    if (!built.pluginChannel)
        plugin.fail("channel", "no host channel named \"" + channelName + "\" (expected one of " +
                                   channelNames(host.mixer()) + ")");
    // The slot's upper bound comes from the channel as built, not from the file's count: 4 insert
    // nodes allow slots 0 to 3. With none the range would run from 0 to -1, so that case fails
    // first with its own message.
    const hostsim::Node* insertList = built.pluginChannel->node().childNamed("Inserts");
    const int inserts = insertList ? static_cast<int>(insertList->children().size()) : 0;
    if (inserts == 0) plugin.fail("channel", "host channel \"" + channelName + "\" has no insert slots");
    built.pluginSlot = static_cast<int>(plugin.integer("slot", 0, inserts - 1));
    plugin.finish();
    top.finish();
    // Waits for both finish() calls, so an unknown key in either object fails before the plug-in
    // is added.
    built.plugin = &built.pluginChannel->addPlugin(static_cast<std::size_t>(built.pluginSlot));
    host.mixer().setGain(built.gain);
    return built;
}

}  // namespace conduvia_host
