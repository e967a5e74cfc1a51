// The script language: every step kind with expectations that hold, an expectation that fails,
// and the built-in script on a mixer file of the user's.
#include <gtest/gtest.h>

#include <set>

#include "host_program.h"

namespace {

using Json = nlohmann::json;

// Copies the matching events in the order they were printed; none gives an empty vector. The
// events are const, so each must have an "event" member: operator[] does not add a missing key to
// a const object.
std::vector<Json> eventsOf(const std::vector<Json>& events, const std::string& kind) {
    std::vector<Json> found;
    for (const auto& event : events)
        if (event["event"] == kind) found.push_back(event);
    return found;
}

TEST(Script, EveryStepKindPlaysAndItsExpectationsHold) {
    const Finished run = runHost({"run", modulePath(), "--script", toolFile("every-step.json"), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto events = jsonLines(run.out);
    std::set<std::string> kinds;
    // A set, since kinds repeat in the script and their order does not matter here.
    for (const auto& step : eventsOf(events, "step")) kinds.insert(step["do"]);
    const std::set<std::string> every = {"write",   "read",          "format",      "parse",         "describe",
                                         "convert", "subscribe",     "unsubscribe", "acquire",       "release",
                                         "set",     "setInteger",    "meter",       "meterChannels", "gain",
                                         "remove",  "removeChannel", "addChannel",  "addPlugin",     "movePlugin",
                                         "notice",  "terminate",     "initialize",  "idle",          "expect"};
    // Equality works in both directions: a kind the example script no longer plays fails, and so
    // does one it plays that is not in the list above. A new step kind therefore needs an entry in
    // both places.
    EXPECT_EQ(kinds, every);
    const auto checks = eventsOf(events, "expect");
    // Guards the loop below, which would pass without checking anything if there were no expect
    // events.
    EXPECT_GE(checks.size(), 40u);
    for (const auto& check : checks) EXPECT_TRUE(check["passed"].get<bool>()) << check.dump();
    const Json status = events.back();
    EXPECT_EQ(status["event"], "status");
    EXPECT_EQ(status["exitStatus"], 0);
    // The status counts single checks, not expect steps, so it has to agree with the number of
    // expect events printed.
    EXPECT_EQ(status["expectations"], checks.size());
    EXPECT_EQ(status["failedExpectations"], 0);
    EXPECT_EQ(status["clean"], true) << "claims, observers and plug-ins of the script are all undone";
}

TEST(Script, AFailedExpectationSaysWhatWasExpectedAndWhatCameAndEndsWithStatusOne) {
    // Steps are numbered from 0, so the expect steps are 1 and 3. Each makes two checks, one that
    // fails and one that holds: result and value in the first, ids and changes in the second. That
    // is 4 expectations with 2 failed.
    const std::string script = writeFile("failing.json", R"({"steps": [
        {"at": 0, "do": "read", "id": 0},
        {"at": 0, "do": "expect", "result": "S_FALSE", "value": 0.75},
        {"at": 5, "do": "set", "param": "mute", "value": 1},
        {"at": 5, "do": "expect", "heard": {"ids": [50001], "changes": 1}},
        {"at": 9, "do": "idle"}]})");
    const Finished text = runHost({"run", modulePath(), "--script", script});
    EXPECT_EQ(text.status, 1);
    // A place in the messages is the script's path followed by the path into its JSON, so the
    // failing steps read as /steps/1 and /steps/3.
    const std::string place = script + ": /steps/";
    for (const std::string& line : {place + "1: expect failed: result: expected S_FALSE, found S_OK\n",
                                    place + "3: expect failed: heard ids: expected [50001], found [50000]\n"})
        EXPECT_NE(text.err.find("conduvia-host: " + line), std::string::npos) << line << " in\n" << text.err;
    // Counting line ends shows that the checks that held add nothing to stderr.
    EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 2) << "one line per failed check\n" << text.err;
    // Unlike stderr, the normal output names passed checks too: value 0.75 is ok although the
    // result beside it in the same step failed.
    EXPECT_NE(text.out.find("expect   result S_FALSE: FAILED, found S_OK"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("expect   value 0.75: ok"), std::string::npos) << "the volume of the mixer file";
    EXPECT_NE(text.out.find("== exit status 1: 2 of 4 expectations failed"), std::string::npos) << text.out;

    // Played again as JSON, where the failure must be readable from separate members instead of a
    // sentence.
    const Finished json = runHost({"run", modulePath(), "--script", script, "--json"});
    EXPECT_EQ(json.status, 1);
    const auto events = jsonLines(json.out);
    const Json status = events.back();
    EXPECT_EQ(status["exitStatus"], 1);
    EXPECT_EQ(status["expectations"], 4);
    EXPECT_EQ(status["failedExpectations"], 2);
    EXPECT_EQ(status["clean"], true) << "the run goes on to its teardown after a failed check";
    // The first expect event is the result check of step 1, ahead of the value check of the same
    // step.
    const auto failed = eventsOf(events, "expect")[0];
    EXPECT_EQ(failed["what"], "result");
    EXPECT_EQ(failed["expected"], "S_FALSE");
    EXPECT_EQ(failed["found"], "S_OK");
}

// Steps inside an observer call run from inside it and are checked there; a call that comes to
// another observer, or does not come, fails the step that holds them.
TEST(Script, StepsInsideAnObserverCallRunFromInsideItOrFailWhereTheCallDiffers) {
    // One script to play: name goes into its file name, inside is the JSON put into the "inside"
    // list, and failed decides both the expected exit status and where to look for the outcome.
    struct Case {
        const char* name;
        const char* inside;
        const char* failed;  // the line on stderr, after the place; none: every check passes
    };
    // The outer write of id 0 leads to one observer call, to main. The first case nests a write
    // and its check in that call, the second claims the call for another observer, and the third
    // waits for a call 2 that does not come.
    const Case cases[] = {
        {"runs", R"({"call": 1, "observer": "main", "steps": [{"at": 0, "do": "write", "id": 22000, "value": 0.25,
            "edit": "perform"}, {"at": 0, "do": "expect", "result": "S_OK", "heard": {"ids": [22000]}}]})",
         nullptr},
        {"other_observer", R"({"call": 1, "observer": "other", "steps": []})",
         "1/inside/0: expect failed: observer call 1: expected a call to other, found a call to main\n"},
        {"no_such_call", R"({"call": 2, "steps": [{"at": 0, "do": "read", "id": 0}]})",
         "1/inside/0: expect failed: observer call 2, with steps inside it: expected the call, found 1 call(s)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The outer script is the same for the three cases. The expect step is number 1 and holds
        // one "inside" entry, hence the 1/inside/0 at the start of the expected messages.
        const std::string script = writeFile(std::string("inside-") + c.name + ".json",
                                             R"({"steps": [{"at": 0, "do": "write", "id": 0, "value": 0.5,
            "edit": "perform"}, {"at": 0, "do": "expect", "result": "S_OK", "heard": {"ids": [0]}, "inside": [)" +
                                                 std::string(c.inside) + "]}]}");
        const Finished run = runHost({"run", modulePath(), "--script", script});
        // The status depends on the case, so a nested failure must reach the exit status of the
        // whole run like one at the top level.
        EXPECT_EQ(run.status, c.failed ? 1 : 0) << run.err;
        if (c.failed) {
            EXPECT_NE(run.err.find("conduvia-host: " + script + ": /steps/" + c.failed), std::string::npos) << run.err;
        } else {
            // Two checks of the outer step, result and heard, and the same two inside the call
            // make 4. A smaller number would mean that the nested steps were passed over without a
            // failure.
            EXPECT_NE(run.out.find("== exit status 0: 4 expectations passed"), std::string::npos) << "two inside\n"
                                                                                                  << run.out;
        }
    }
}

TEST(Script, TheBuiltInScriptAdaptsToAMixerFileAndSaysWhichStepsItSkipped) {
    const std::string mixer = toolFile("solo.mixer.json");
    // No script is given, so the built-in one plays on this mixer file and leaves out what the
    // file has no channel for.
    const Finished run = runHost({"run", modulePath(), "--mixer", mixer, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto events = jsonLines(run.out);
    const auto notes = eventsOf(events, "note");
    ASSERT_FALSE(notes.empty());
    bool namesDrums = false;
    // Every note of this run must be about a skipped step, and at least one must name the missing
    // Drums channel. The flag collects that across the loop, because the other notes may give
    // other reasons.
    for (const auto& note : notes) {
        const std::string text = note["text"];
        EXPECT_NE(text.find("skipped"), std::string::npos) << text;
        namesDrums = namesDrums || text.find("no host channel named \"Drums\"") != std::string::npos;
    }
    EXPECT_TRUE(namesDrums);
    // Without a lower bound, a run that skipped nearly everything would pass with no failed
    // expectations.
    EXPECT_GT(events.back()["expectations"].get<int>(), 20) << "the steps that fit keep their checks";
    EXPECT_EQ(events.back()["failedExpectations"], 0);
    // With a script of its own the same mixer file is held to every step.
    const Finished strict =
        runHost({"run", modulePath(), "--mixer", mixer,
                 "--script=" + writeFile("builtin.json", runHost({"run", "--print-default-script"}).out)});
    EXPECT_EQ(strict.status, 2);
    EXPECT_NE(strict.err.find("no host channel named \"Drums\""), std::string::npos) << strict.err;
}

TEST(Script, TraceShowsTheHostCallsOfEachStepUnderIt) {
    // Two directions of traffic: step 0 writes through the plug-in's side, and step 1 changes the
    // mute on the host's side.
    const std::string script = writeFile("traced.json", R"({"steps": [
        {"at": 0, "do": "write", "id": 0, "value": 0.5, "edit": "perform"},
        {"at": 1, "do": "set", "param": "mute", "value": 1}]})");
    const auto events = jsonLines(runHost({"run", modulePath(), "--script", script, "--json", "--trace"}).out);
    std::vector<Json> traces = eventsOf(events, "trace");
    ASSERT_FALSE(traces.empty());
    // Returns the calls of the first trace with this cause. With no such trace it gives an empty
    // array, so the searches below fail with a readable message instead of reading a missing
    // member.
    const auto traceOf = [&](const std::string& cause) {
        for (const auto& trace : traces)
            if (trace["cause"] == cause) return trace["calls"];
        return Json::array();
    };
    const Json write = traceOf("step 0");
    // Looks for the call anywhere in the list, so the test does not depend on what else the host
    // is asked during the step. The 0.5 is the value of the script's write.
    EXPECT_NE(std::find(write.begin(), write.end(), "Vocals/volume.setNormalizedValue(0.5, true)"), write.end())
        << write.dump();
    const Json mute = traceOf("step 1");
    // After a change made by the host, the trace must show the new mute value being read back from
    // it.
    EXPECT_NE(std::find(mute.begin(), mute.end(), "Vocals/mute.normalizedValue()"), mute.end()) << mute.dump();
    EXPECT_FALSE(traceOf("unsubscribe(main)").empty()) << "teardown calls are traced too";
    // Reference counting calls are to be absent from the traces, those of the teardown included,
    // so the search covers each trace and not just the two steps.
    for (const auto& trace : traces)
        for (const auto& call : trace["calls"]) {
            const std::string text = call;
            EXPECT_EQ(text.find(".addRef("), std::string::npos);
            EXPECT_EQ(text.find(".release("), std::string::npos);
        }
    // The same script without --trace: the events must come from the option, not from the script.
    const Finished untraced = runHost({"run", modulePath(), "--script", script, "--json"});
    EXPECT_TRUE(eventsOf(jsonLines(untraced.out), "trace").empty());
}

}  // namespace
