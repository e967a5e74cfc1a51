// The default session as `conduvia-host run MODULE --json` reports it: the notifications that each
// scripted change causes, the meter polls on the simulated clock, the channel's closing and the
// accounting at the end.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "host_program.h"

namespace {

using Json = nlohmann::json;

// What the module reports for a value the host stores as a float.
double asFloat(double value) { return static_cast<float>(value); }

// One run of the program serves the whole suite, so its output is parsed once and every test reads
// the same log. The tests only read the shared objects, so they give the same results in any order
// or when run singly; a test that changed them would break that.
class DefaultSession : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite. The log is parsed from
    // run_->out, so the run comes first. The script comes from a second start of the program, so
    // tests can take times and levels from the script itself instead of repeating them.
    static void SetUpTestSuite() {
        run_ = new Finished(runHost({"run", modulePath(), "--json"}));
        events_ = new std::vector<Json>(jsonLines(run_->out));
        script_ = new Json(Json::parse(runHost({"run", "--print-default-script"}).out));
    }
    static void TearDownTestSuite() {
        delete run_;
        delete events_;
        delete script_;
    }

    // A fatal failure here keeps the test body from running, so a failed run is reported with its
    // error text instead of as a string of missing events. Anything at all on the error stream
    // counts as a failure.
    void SetUp() override {
        ASSERT_EQ(run_->status, 0) << run_->err;
        ASSERT_EQ(run_->err, "");
        ASSERT_FALSE(events_->empty());
    }

    // Copies the matching events in the order they were printed. The events are const here, and
    // operator[] on a const Json cannot add a missing key, so each line of the log must carry an
    // "event" field.
    static std::vector<Json> eventsOf(const std::string& kind) {
        std::vector<Json> found;
        for (const auto& event : *events_)
            if (event["event"] == kind) found.push_back(event);
        return found;
    }

    // Counts with EXPECT, so the calling test goes on after a wrong count: with several events it
    // gets the first, with none a null Json, on which get<>() throws.
    static Json only(const std::string& kind) {
        const auto found = eventsOf(kind);
        EXPECT_EQ(found.size(), 1u) << kind;
        return found.empty() ? Json() : found.front();
    }

    static Json::number_unsigned_t channelTag() { return only("channel")["tag"].get<Json::number_unsigned_t>(); }

    // The index in events_ of the one step event that has every field of pattern.
    static std::optional<std::size_t> stepMatching(const Json& pattern) {
        // The pattern is a subset: fields it leaves out may hold anything. The loop goes on after
        // a match so that an ambiguous pattern is reported. {"do": "set", "param": "mute"} alone
        // would fit both the step to 1.0 and the one to 0.0, which is why those cases also name
        // the value.
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i < events_->size(); ++i) {
            const Json& event = (*events_)[i];
            if (event["event"] != "step") continue;
            bool matches = true;
            for (const auto& [key, value] : pattern.items())
                matches = matches && event.contains(key) && event[key] == value;
            if (!matches) continue;
            EXPECT_FALSE(found) << "two steps match " << pattern.dump();
            found = i;
        }
        // The failure is recorded here, but the caller still gets an empty optional and must test
        // it before using the index.
        EXPECT_TRUE(found) << "no step matches " << pattern.dump();
        return found;
    }

    // The events from the step at `index` up to the next step, of one kind.
    static std::vector<Json> followingOfKind(std::size_t index, const std::string& kind) {
        // Stops at the next step or at the end of the log, so the order of the lines alone ties an
        // event to its step. An event at a later time still counts if no other step came between;
        // callers that need the same moment compare "t" themselves.
        std::vector<Json> found;
        for (std::size_t i = index + 1; i < events_->size() && (*events_)[i]["event"] != "step"; ++i)
            if ((*events_)[i]["event"] == kind) found.push_back((*events_)[i]);
        return found;
    }

    // Searches the script, not the log, and returns the first step with that action. After a
    // failure the result is a null Json, so reading a number from its fields throws.
    static Json stepOfScript(const std::string& does) {
        for (const auto& step : (*script_)["steps"])
            if (step["do"] == does) return step;
        ADD_FAILURE() << "the default script has no \"" << does << "\" step";
        return Json();
    }

    // Owned by the suite: allocated in SetUpTestSuite and deleted in TearDownTestSuite. They have
    // to be static because GoogleTest builds a new fixture object for each test.
    static Finished* run_;
    static std::vector<Json>* events_;
    static Json* script_;
};

Finished* DefaultSession::run_ = nullptr;
std::vector<Json>* DefaultSession::events_ = nullptr;
Json* DefaultSession::script_ = nullptr;

// Each case pairs a step with the identifiers and values that the "main" observer must hear before
// the next step, in that order. An empty list demands silence. The gain step shows that one change
// may cause two notifications, each in an event of its own with a count of 1.
TEST_F(DefaultSession, EachScriptedChangeIsHeardOnceWithItsIdentifierAndValue) {
    struct Case {
        Json step;
        std::vector<std::pair<unsigned, double>> heard;
    };
    // Values without an exact binary form go through asFloat, because the comparison below is
    // exact: 0.8 stored as a float reads back as about 0.800000012. Values such as 0.5 and 4.0
    // survive the conversion unchanged and are written plainly.
    const Case cases[] = {
        {{{"do", "write"}, {"edit", "begin"}}, {{0, asFloat(0.8)}}},
        {{{"do", "write"}, {"edit", "perform"}}, {{0, asFloat(0.85)}}},
        {{{"do", "write"}, {"edit", "end"}}, {{0, asFloat(0.9)}}},
        {{{"do", "set"}, {"param", "Sends/0/volume"}}, {{22000, asFloat(0.6)}}},
        {{{"do", "set"}, {"param", "Sends/1/volume"}}, {{22001, asFloat(0.45)}}},
        {{{"do", "set"}, {"channel", "Vocals"}, {"param", "volume"}}, {{0, asFloat(0.7)}}},
        {{{"do", "set"}, {"channel", "Drums"}}, {}},  // another host channel: not this plug-in's business
        {{{"do", "set"}, {"param", "mute"}, {"value", 1.0}}, {{50000, 1.0}}},
        {{{"do", "set"}, {"param", "solo"}}, {{50001, 1.0}}},
        {{{"do", "set"}, {"param", "mute"}, {"value", 0.0}}, {{50000, 0.0}}},
        {{{"do", "setInteger"}, {"param", "Panner/pannerType"}, {"value", 5}}, {{10101, 4.0}}},  // pan-type code of 5
        {{{"do", "gain"}}, {{1, 0.5}, {20001, 0.5}}},
        {{{"do", "remove"}, {"param", "Sends/7/on"}}, {}},  // dropped silently
        {{{"do", "set"}, {"param", "Sends/7/on"}}, {}},     // no longer watched
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.step.dump());
        const auto step = stepMatching(test.step);
        // stepMatching has already recorded the failure; skipping keeps the empty optional from
        // being dereferenced and lets the other cases run.
        if (!step) continue;
        std::vector<Json> heard;
        for (const auto& change : followingOfKind(*step, "parametersChanged"))
            if (change["observer"] == "main") heard.push_back(change);  // the observer of every group
        // Guards the indexing below, where both lists are read with the same i. Being fatal, it
        // also ends the test, so the cases after a wrong count are not checked in that run.
        ASSERT_EQ(heard.size(), test.heard.size());
        for (std::size_t i = 0; i < heard.size(); ++i) {
            EXPECT_EQ(heard[i]["id"], test.heard[i].first);
            EXPECT_EQ(heard[i]["value"].get<double>(), test.heard[i].second);
            EXPECT_EQ(heard[i]["count"], 1);
            EXPECT_EQ(heard[i]["tag"], channelTag());
            EXPECT_EQ(heard[i]["t"], (*events_)[*step]["t"]) << "heard at once, in the change's own call";
        }
    }
}

// The text follows from the range: -60 + 0.6 × 66 = -20.4. The path counts sends from zero while
// the title counts from one, so Sends/0 is "Volume 1".
TEST_F(DefaultSession, ChangesCarryTheirTitleAndTheTextFormatParameterGivesFromInsideTheCall) {
    const auto step = stepMatching({{"do", "set"}, {"param", "Sends/0/volume"}});
    ASSERT_TRUE(step);
    const auto heard = followingOfKind(*step, "parametersChanged");
    // There is no filter on the observer here, so a second observer hearing this change would fail
    // the test as well.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0]["title"], "Volume 1");
    EXPECT_EQ(heard[0]["text"], "-20.40 dB");  // 0.6 of -60 … +6 dB
}

// Each of these steps must be followed by exactly one answer before the next step, and that answer
// must carry the step's own index. A case without a value checks the result code only, as for the
// read that gives S_FALSE.
TEST_F(DefaultSession, PlugInCallsAnswerAfterWhatTheyCaused) {
    struct Case {
        Json step;
        const char* result;
        std::optional<double> value;
    };
    const Case cases[] = {
        {{{"do", "write"}, {"edit", "begin"}}, "S_OK", {}},
        {{{"do", "write"}, {"edit", "end"}}, "S_OK", {}},
        {{{"do", "read"}, {"id", 21007}}, "S_FALSE", {}},  // its host parameter went away
        {{{"do", "read"}, {"id", 22001}}, "S_OK", asFloat(0.45)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.step.dump());
        const auto step = stepMatching(test.step);
        if (!step) continue;
        const auto answers = followingOfKind(*step, "answer");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0]["result"], test.result);
        if (test.value) {
            EXPECT_EQ(answers[0]["value"].get<double>(), *test.value);
        }
        EXPECT_EQ(answers[0]["index"], (*events_)[*step]["index"]);
    }
}

// Works out the expected poll times from the script's tick and the removal time, then compares the
// complete lists, so a missing, extra or shifted poll fails.
TEST_F(DefaultSession, MeterPollsAtMostOncePer25ClockUnitsOnTheIdleTicksWhileTheChannelIsOpen) {
    const unsigned tick = (*script_)["tick"].get<unsigned>();
    const unsigned removal = stepOfScript("removeChannel")["at"].get<unsigned>();
    std::vector<unsigned> expected;
    unsigned last = 0;
    // Walks the ticks up to but not including the removal. If the tick were 10, the ticks at 10
    // and 20 would be skipped and the polls would fall at 30, 60 and 90, because the wait is
    // measured from the last poll and not from multiples of 25. The tick must not be zero, or t
    // would never advance.
    for (unsigned t = tick; t < removal; t += tick) {
        if (t - last < 25) continue;
        expected.push_back(t);
        last = t;
    }
    std::vector<unsigned> polled;
    for (const auto& poll : eventsOf("meterLevels")) {
        polled.push_back(poll["t"].get<unsigned>());
        EXPECT_EQ(poll["tag"], channelTag());
        EXPECT_EQ(poll["levels"].size(), 2u) << "a stereo meter";
    }
    EXPECT_EQ(polled, expected);
}

TEST_F(DefaultSession, MeterLevelsAreTheHostsAtEachPoll) {
    // Each meter step moves the levels in a straight line from "levels" to "to" over "over" units.
    std::vector<Json> ramps;
    for (const auto& step : (*script_)["steps"])
        if (step["do"] == "meter") ramps.push_back(step);
    // Without this check and the one on polls, an empty list would let the loop below pass without
    // comparing anything.
    ASSERT_FALSE(ramps.empty());
    const auto polls = eventsOf("meterLevels");
    ASSERT_FALSE(polls.empty());
    for (const auto& poll : polls) {
        const unsigned t = poll["t"].get<unsigned>();
        // The last ramp in script order that has begun by t wins, so this relies on the script
        // listing its meter steps by rising "at".
        const Json* ramp = nullptr;
        for (const auto& step : ramps)
            if (step["at"].get<unsigned>() <= t) ramp = &step;
        ASSERT_NE(ramp, nullptr) << "a poll at " << t << " before any level was set";
        // A ramp from -60 to -20 that starts at 100 and lasts 200 units has the fraction 0.25 at
        // 150, which gives -50. After its end the fraction stays at 1, so the level holds at "to".
        // fmin also returns 1 when the division gives NaN, so a ramp of length zero counts as
        // finished at its very start.
        const double fraction = std::fmin((t - (*ramp)["at"].get<double>()) / (*ramp)["over"].get<double>(), 1.0);
        for (std::size_t i = 0; i < 2; ++i) {
            const double from = (*ramp)["levels"][i].get<double>();
            const double to = (*ramp)["to"][i].get<double>();
            EXPECT_NEAR(poll["db"][i].get<double>(), from + (to - from) * fraction, 1e-4)
                << "at " << t << ", channel " << i;
        }
    }
}

TEST_F(DefaultSession, TheChannelClosesOnceAtItsRemovalAndTheModuleLeavesNothingBehind) {
    const auto removal = stepMatching({{"do", "removeChannel"}});
    ASSERT_TRUE(removal);
    const Json closed = only("channelClosed");
    EXPECT_EQ(closed["t"], (*events_)[*removal]["t"]);
    EXPECT_EQ(closed["tag"], channelTag());
    // Set at the end of the loop body, so the closing event itself is not tested and the checks
    // begin with the event after it.
    bool afterClosing = false;
    for (const auto& event : *events_) {
        if (afterClosing) {
            EXPECT_NE(event["event"], "meterLevels") << "a closed channel polls no meter";
        }
        if (afterClosing) {
            EXPECT_NE(event["event"], "parametersChanged") << event.dump();
        }
        afterClosing = afterClosing || event["event"] == "channelClosed";
    }

    // Each expected call must appear somewhere among the "call" events with its result. Neither
    // their order nor further calls are checked.
    std::vector<std::pair<std::string, std::string>> teardown;
    for (const auto& call : eventsOf("call")) teardown.emplace_back(call["call"], call["result"]);
    for (const auto& expected : std::vector<std::pair<std::string, std::string>>{{"unsubscribe(main)", "S_OK"},
                                                                                 {"releaseChannel(claim main)", "S_OK"},
                                                                                 {"terminate()", "S_OK"},
                                                                                 {"ExitDll()", "true"}})
        EXPECT_NE(std::find(teardown.begin(), teardown.end(), expected), teardown.end()) << expected.first;

    // The accounting and the status must be the last two lines, in that order. The size is checked
    // first because size() - 2 would wrap around on a shorter log.
    ASSERT_GE(events_->size(), 2u);
    const Json accounting = (*events_)[events_->size() - 2];
    EXPECT_EQ(accounting["event"], "accounting");
    EXPECT_EQ(accounting["clean"], true);
    EXPECT_EQ(accounting["leftovers"], Json::array());
    const Json status = events_->back();
    EXPECT_EQ(status["event"], "status");
    EXPECT_EQ(status["exitStatus"], 0);
    EXPECT_EQ(status["clean"], true);
    EXPECT_EQ(status["failedExpectations"], 0);
}

// The counts add up as 26 + 6 × 8 + 8 + 4 × 4 = 98. All rows must be described and read
// successfully, while titles, units, groups and step counts are compared for a sample.
TEST_F(DefaultSession, TheTableDescribesEveryParameterOfTheChannel) {
    const auto rows = eventsOf("parameter");
    // 26 single parameters, 6 send families of 8, 8 direct-routing outputs, 4 foldback families of 4.
    ASSERT_EQ(rows.size(), 98u);
    for (const auto& row : rows) EXPECT_EQ(row["described"], "S_OK") << row.dump();
    for (const auto& row : rows) EXPECT_EQ(row["read"], "S_OK") << row.dump();
    struct Case {
        unsigned id;
        const char* title;
        const char* shortTitle;
        const char* units;
        unsigned group;
        int stepCount;
    };
    // Numbered titles count from one while the identifiers' offsets count from zero: 22002 is
    // "Volume 3" and 84003 is "Pan Left-Right 4".
    const Case cases[] = {
        {0, "Volume", "Vol", "dB", 0x1, 0},         {5, "Phase", "Phase", "", 0x1, 1},
        {9, "LowCut Slope", "LCSlope", "", 0x1, 7}, {10000, "", "", "", 0x4, 0},
        {22002, "Volume 3", "Vol", "dB", 0x8, 0},   {50004, "Listen", "L", "", 0x100, 1},
        {70010, "Enable 8", "On", "", 0x10, 1},     {84003, "Pan Left-Right 4", "PanLR", "", 0x20, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.id);
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const Json& r) { return r["id"] == test.id; });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ((*row)["title"], test.title);
        EXPECT_EQ((*row)["shortTitle"], test.shortTitle);
        EXPECT_EQ((*row)["units"], test.units);
        EXPECT_EQ((*row)["group"], test.group);
        EXPECT_EQ((*row)["stepCount"], test.stepCount);
    }
    // The default mixer's start value of the volume, and its text.
    const auto volume = std::find_if(rows.begin(), rows.end(), [](const Json& r) { return r["id"] == 0; });
    // 0.75 of the range from -60 to +6 dB is -60 + 0.75 × 66 = -10.5, the text expected below.
    EXPECT_EQ((*volume)["value"].get<double>(), asFloat(0.75));
    EXPECT_EQ((*volume)["text"], "-10.50 dB");
}

TEST_F(DefaultSession, DerivedValuesAfterSubscribing) {
    // Eight identifiers are named here while the log must hold ten derived rows, so rows outside
    // this table are held by the count alone.
    const std::pair<unsigned, double> expected[] = {
        {1, 1.0},   {20001, 1.0}, {80001, 1.0},  // the mixer's gain property
        {20000, 8}, {70000, 8},   {80000, 4},    // the channel's structure
        {90000, 2},                              // a stereo meter
        {10101, 2},                              // pannerType 4
    };
    const auto derived = eventsOf("derived");
    ASSERT_EQ(derived.size(), 10u);
    for (const auto& [id, value] : expected) {
        // A plain copy for the lambda: C++17 does not allow a structured binding to be captured.
        const unsigned wanted = id;
        const auto row = std::find_if(derived.begin(), derived.end(), [&](const Json& r) { return r["id"] == wanted; });
        ASSERT_NE(row, derived.end()) << id;
        EXPECT_EQ((*row)["read"], "S_OK") << id;
        EXPECT_EQ((*row)["value"].get<double>(), value) << id;
    }
}

// With stable names two runs print the same, byte for byte; the defaults printed to files play
// the same session as the built-in ones.
TEST_F(DefaultSession, PrintedDefaultsPlayTheSameSessionFromFilesAndStableRunsAreIdentical) {
    const std::string mixer = writeFile("default-mixer.json", runHost({"run", "--print-default-mixer"}).out);
    const std::string script = writeFile("default-script.json", runHost({"run", "--print-default-script"}).out);
    const Finished fromFiles =
        runHost({"run", modulePath(), "--mixer", mixer, "--script", script, "--json", "--stable"});
    ASSERT_EQ(fromFiles.status, 0) << fromFiles.err;
    const Finished builtIn = runHost({"run", modulePath(), "--json", "--stable"});
    EXPECT_EQ(fromFiles.out, builtIn.out);
    // Each form is run twice and compared with itself, so anything that varies between two runs,
    // in the plain text or in the trace, shows up as a difference.
    for (const auto& form : {std::vector<std::string>{"run", modulePath(), "--stable"},
                             std::vector<std::string>{"run", modulePath(), "--stable", "--trace"}})
        EXPECT_EQ(runHost(form).out, runHost(form).out) << ::testing::PrintToString(form);
    const auto stable = jsonLines(builtIn.out);
    for (const auto& event : stable) {
        if (event["event"] == "channel") {
            EXPECT_EQ(event["tag"], 1) << "the first tag seen";
        }
        if (event.contains("tag")) {
            EXPECT_TRUE(event["tag"] == 1 || event["tag"] == 2) << event.dump();
        }
    }
    // channelTag() reads the suite's shared run, which was started without --stable. Its tag
    // differing from 1 shows that the 1 above comes from the option.
    EXPECT_NE(channelTag(), 1u) << "without --stable the tag is the channel's own";
}

// runHost sends the output to a file, so the program sees no terminal. The number of polls comes
// from the suite's JSON run, so both output forms must report equally many.
TEST_F(DefaultSession, TextForAPipeHasOneMeterLinePerPollAndNoCarriageReturns) {
    const Finished text = runHost({"run", modulePath()});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.find('\r'), std::string::npos);
    std::size_t meterLines = 0;
    for (std::size_t at = text.out.find("onMeterLevels"); at != std::string::npos;
         at = text.out.find("onMeterLevels", at + 1))
        ++meterLines;
    EXPECT_EQ(meterLines, eventsOf("meterLevels").size());
    EXPECT_NE(text.out.find("onChannelClosed"), std::string::npos);
    EXPECT_NE(text.out.find("accounting: clean"), std::string::npos);
}

#if !defined(_WIN32)
// On a terminal meter lines are redrawn in place and never wrap: each piece between line ends and
// carriage returns fits in the terminal's columns, less one so that the cursor never reaches the
// edge.
TEST_F(DefaultSession, OnATerminalMeterLinesRedrawInPlaceAndFitTheWidth) {
    for (const unsigned short columns : {80, 60, 132}) {
        SCOPED_TRACE(columns);
        const Finished run = runHostOnTerminal({"run", modulePath()}, columns);
        // The terminal merges both output streams into out, so the failure message prints that
        // instead of err.
        ASSERT_EQ(run.status, 0) << run.out;
        std::size_t redraws = 0;
        std::size_t longest = 0;
        std::size_t start = 0;
        // Runs one past the last character so that a final piece without a line end is measured
        // too; the size test comes first in the condition, which keeps that extra round from
        // reading beyond the text.
        for (std::size_t i = 0; i <= run.out.size(); ++i) {
            if (i < run.out.size() && run.out[i] != '\r' && run.out[i] != '\n') continue;
            const std::string piece = run.out.substr(start, i - start);
            if (piece.find("onMeterLevels") != std::string::npos) {
                longest = std::max(longest, piece.size());
                // "\r" begins a redraw; the terminal's own "\r\n" only ends a line.
                if (start > 0 && run.out[start - 1] == '\r' && (i == run.out.size() || run.out[i] != '\n')) ++redraws;
            }
            start = i + 1;
        }
        // Without a meter line longest would stay 0 and the width check below would pass for
        // nothing.
        EXPECT_GT(longest, 0u);
        EXPECT_LT(longest, columns) << "a meter line would wrap";
        EXPECT_GT(redraws, 0u) << "meter lines are redrawn in place";
        EXPECT_NE(run.out.find("== exit status 0"), std::string::npos);
    }
}
#endif

}  // namespace
