// The recording: what the recorder module saw between the host and the real module, kept as the
// text of a script file of conduvia-host (its steps, each answer and observer call an expect step)
// with the mixer as the module first saw it inside. Built in memory, bounded, and written as the
// session goes: from the idle tick (save()) once the mixer is known, and settled at unload
// (write()), so that the file a crash leaves holds the session up to the last save and no
// observer call or update waits on the disk.
// Host thread only: the module's calls are made on it. Guarded by tests/recorder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <conduvia/conduvia.h>

namespace conduvia_recorder {

using namespace Korvane;
namespace P = Korvane::Kep::Pellacor;

// A host parameter the recording follows: where it is and what it held when last read.
struct FollowedParameter {
    std::string path;                // "volume", "Panner/pannerType", "Sends/0/volume"
    const void* identity = nullptr;  // the object findMember gave, compared and never called
    bool present = false;
    bool steps = false;  // integer steps: replayed with setInteger
    float value = 0.0f;
    int32 integer = 0;
};

struct FollowedChannel {
    IHostNode* node = nullptr;  // borrowed from the host, compared and walked
    std::string name;
    std::vector<FollowedParameter> parameters;
    bool acquired = false;  // a channel of the module's: its values are read around every step
    uint32 meters = 0;      // the meter count as the recording last has it
    bool gone = false;      // out of the mixer's channel list: never walked again
};

// Where a named plug-in object sits as the recording last has it; channel null: in no slot.
struct Placement {
    const void* channel = nullptr;  // the host channel node, compared only
    int32 slot = -1;
};

// One observer call, as an expect step checks it.
struct HeardCall {
    std::string observer;
    int kind = 0;  // 0 parameters changed, 1 meter levels, 2 channel closed
    std::vector<std::pair<uint32, double>> changes;
    std::string inside;  // the steps the plug-in made from inside the call (already JSON), or ""
};

class Recording {
public:
    // path: the file to write; limit: the most bytes of steps kept.
    Recording(std::string path, std::size_t limit, std::string module);

    // The host's services the recording reads itself (the clock, the mixer); kept with one
    // reference each until the recording closes.
    void useContext(IHostServiceProvider* context);
    void close();  // gives the services back

    uint32 now();
    bool active() const { return !path_.empty(); }
    // Recording stops here for good, reason (a constant text) going to the file's header.
    void stop(const char* reason) noexcept {
        if (!stopped_) stopped_ = reason;
    }
    bool stopped() const { return stopped_ != nullptr; }

    // Inside a plug-in call or a host event nothing the plug-in or host does is a step of its own.
    // An observer call opens a frame of its own (depth 0 again): the plug-in's calls from inside it
    // are steps nested in it.
    int depth = 0;

    // The observer call just heard() begins: from here its steps are recorded apart. False when
    // there is no room for the frame (the recording has stopped then).
    bool enterObserverCall() noexcept;
    // It returned: its steps go with it into the expect step of the step around it.
    void leaveObserverCall() noexcept;

    // The plug-in's side. acquire() is told before the real call, acquired() after it.
    std::string claimFor(const void* channel);  // "" when no claim is open on it
    void acquire(IPlugInstance* instance, bool& named, std::string& plugin);
    // hostChannel: what the channel's getHostChannel gives (null without a channel).
    void acquired(const void* channel, const std::string& plugin, bool gave, const void* hostChannel);
    void released(const void* channel, tresult result);
    std::string observerName(const void* observer);

    // A plug-in step: the members after "do" (already JSON), then its expect's answer members.
    void pluginStep(const char* action, const std::string& members, const std::string& answer);
    // A read whose value the next formatParameter of the same value may give the text of.
    void readStep(const std::string& claim, uint32 id, tresult result, double value);
    // True when this formatParameter is the text of the read just recorded (it is then folded in).
    bool formatOfRead(const void* channel, uint32 id, double value, tresult result, const std::u16string& text);
    void noteChannel(const void* channel) { lastChannel_ = channel; }
    // Notice 2 and terminate close every channel, and with them every claim.
    void closeAllClaims() { claims_.clear(); }
    // The real module's version and build, for the file's header.
    void describeModule(const std::string& version) { module_ += " " + version; }

    // The host's side, each with what the module heard during it.
    void hostStep(const char* action, const std::string& members);
    void hostDone();
    void changed(const void* object, int32 message);  // an IDependent::update the module received
    void tick();                                      // before onIdle reaches the module
    void tickDone();
    void heard(HeardCall call);
    void terminateCalled(tresult result);
    void initializeCalled(tresult result, bool first);

    // At an idle tick, after the module's handlers: the steps recorded since the last save go to
    // the file, then the closing brackets, so the file is whole after each save; its header says
    // "unfinished" until write() settles it. Nothing before the first acquire (no mixer yet). A
    // file that cannot be written stops the recording; the session goes on.
    void save();
    // At unload: the steps not saved yet, and the header settled. Failing soft: false.
    bool write();

private:
    bool writeFile();
    bool writeOut(bool settled);
    bool fileFailure();  // closes the file and gives it up: false
    std::string status(bool settled) const;
    void append(const std::string& step);
    void flushPending();
    void flushTerminate();
    std::string heardExpect(uint32 at);
    std::string insideOf() const;
    bool nested() const { return !frames_.empty(); }
    // Host values the module was not told about become set steps (emit), or are only taken in.
    // Only the module's channels, or with everyChannel (before an acquire) every followed one.
    void sync(bool emit, bool everyChannel = false);
    // Host changes the module hears of only by walking the mixer (a channel added or gone, a
    // named plug-in in another slot, a meter count) become host steps; true when any did.
    bool followStructure();
    void addedChannel(IHostNode* node);
    void snapshotMixer(IPlugInstance* first);
    FollowedChannel* follow(IHostNode* node);
    void readParameters(FollowedChannel& channel, std::vector<FollowedParameter>& into);
    std::string channelShape(IHostNode* node);
    std::string hostTraits(FollowedChannel& channel);
    std::string meterStep(FollowedChannel& channel);
    IHostNode* channelList();

    std::string path_;
    std::size_t limit_;
    std::string module_;
    std::string steps_;
    bool full_ = false;
    const char* stopped_ = nullptr;
    uint32 lastAt_ = 0;
    bool tickExpect_ = false;  // an idle pass ran: its expect is written with the next record
    uint32 tickAt_ = 0;
    std::vector<HeardCall> heard_;  // since the last step that is not an expect step
    std::string pendingRead_;       // a read step whose expect may still get a text
    std::string pendingAnswer_;
    const void* pendingChannel_ = nullptr;
    uint32 pendingId_ = 0;
    double pendingValue_ = 0.0;
    const void* lastChannel_ = nullptr;
    bool terminatePending_ = false;
    tresult terminateResult_ = 0;
    uint32 terminateAt_ = 0;

    std::FILE* file_ = nullptr;   // open from the first save to the unload's write
    bool fileFailed_ = false;     // a write failed: the file is given up for good
    std::size_t saved_ = 0;       // bytes of steps_ in the file
    std::uint64_t statusAt_ = 0;  // where the header's status is, and the room it has
    std::size_t statusRoom_ = 0;
    std::uint64_t stepsAt_ = 0;  // where steps_ starts in the file
    std::string savedStatus_;

    IHostServiceProvider* context_ = nullptr;  // one reference each, given back by close()
    IHostIdleService* idle_ = nullptr;
    IHostObjectDirectory* directory_ = nullptr;

    std::string mixer_;  // the mixer file's text, taken at the first acquireChannel
    std::vector<FollowedChannel> channels_;
    std::map<const void*, std::string> plugins_;
    std::map<const void*, Placement> placed_;  // by IPlugInstance, as plugins_
    std::map<const void*, std::vector<std::string>> claims_;
    std::map<const void*, std::string> observers_;
    std::map<const void*, std::string> meterLevels_;
    int claimCount_ = 0;

    // What the steps around an open observer call had going when it began; restored when it returns.
    struct Frame {
        std::string steps;
        std::vector<HeardCall> heard;
        bool tickExpect = false;
        uint32 tickAt = 0;
        std::string pendingRead;
        std::string pendingAnswer;
        const void* pendingChannel = nullptr;
        uint32 pendingId = 0;
        double pendingValue = 0.0;
        bool terminatePending = false;
        tresult terminateResult = 0;
        uint32 terminateAt = 0;
        int depth = 0;
    };
    std::vector<Frame> frames_;
    std::size_t framed_ = 0;  // the bytes of steps the open frames hold, counted against the limit
};

// JSON pieces.
// printf into a string, for the recording's short texts (at most 255 bytes).
std::string format(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}
std::string quoted(const std::string& text);
std::string number(double value);
std::string utf8(const std::u16string& text);

}  // namespace conduvia_recorder
