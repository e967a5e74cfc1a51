// A mixer or script file that the run cannot use: one message on stderr that names the file, the
// place and what was expected; exit status 2; nothing run, and with --json only the stream's first
// and last events, the status naming the problem.
#include <gtest/gtest.h>

#include <optional>

#include "host_program.h"

namespace {

// One row of the table below, filled in declaration order. A row breaks one thing in one file, and
// the whole message is tied to that one fault.
struct BadFileCase {
    // Serves twice: as the stem of the file written for the row and as the last part of the test's
    // name. It must therefore be unique in the table and hold only letters, digits and
    // underscores, which is what GoogleTest accepts.
    const char* name;
    // Only this option is passed, so a script row is checked against the mixer the program takes
    // when no mixer file is given. That is why step_channel can expect "Vocals" among the names
    // offered.
    const char* option;                // --mixer or --script
    // Optional rather than an empty string, because an empty text would still create a file and so
    // test a different failure.
    std::optional<std::string> text;   // none: the file does not exist
    // Looked up one by one as plain substrings, so their order does not matter and a fragment may
    // stop early: "expected one of: name, inserts, sends" also matches a longer list of keys.
    std::vector<std::string> message;  // each must appear in the message
};

// A valid mixer whose single channel is "A", so a script naming any other channel must be refused
// when it runs on this one.
const char* const kMixerOfOne = R"({"channels": [{"name": "A"}], "plugin": {"channel": "A", "slot": 0}})";

const BadFileCase kCases[] = {
    {"missing", "--mixer", std::nullopt, {"cannot be read"}},
    {"not_json",
     "--mixer",
     "{\n  \"channels\": [\n    {\"name\": \"A\"},\n  ]\n}",
     {"line 4, column 3", "not valid JSON"}},
    {"number_overflow",
     "--mixer",
     "{\"channels\": [{\"name\": \"A\",\n  \"values\": {\"volume\": 1e999}}], \"plugin\": {\"channel\": \"A\", "
     "\"slot\": 0}}",
     {"line 2, column 24", "not valid JSON: a number out of range"}},
    {"start_value_above_one",
     "--mixer",
     R"({"plugin": {"channel": "A", "slot": 0}, "channels": [{"name": "A", "values": {"volume": 1.5}}]})",
     {"/channels/0/values/volume", "expected a normalized value from 0 to 1, found the number 1.5"}},
    {"start_value_below_zero",
     "--mixer",
     R"({"plugin": {"channel": "A", "slot": 0}, "channels": [{"name": "A", "values": {"Sends/0/on": -0.25}}]})",
     {"/channels/0/values/Sends~10~1on", "expected a normalized value from 0 to 1, found the number -0.25"}},
    {"not_an_object", "--script", "[]", {"top level", "expected an object, found an array"}},
    {"unknown_key",
     "--mixer",
     R"({"channels": [{"name": "A", "snds": 2}], "plugin": {"channel": "A", "slot": 0}})",
     {"/channels/0/snds", "unknown key \"snds\"", "expected one of: name, inserts, sends"}},
    {"wrong_type",
     "--mixer",
     R"({"channels": [{"name": "A", "sends": "8"}], "plugin": {"channel": "A", "slot": 0}})",
     {"/channels/0/sends", "expected an integer from 0 to 64, found the text \"8\""}},
    {"out_of_range",
     "--mixer",
     R"({"channels": [{"name": "A", "inserts": 2}], "plugin": {"channel": "A", "slot": 2}})",
     {"/plugin/slot", "expected an integer from 0 to 1, found the number 2"}},
    {"missing_key", "--mixer", R"({"channels": [{"name": "A"}]})", {"top level", "missing key \"plugin\""}},
    {"duplicate_channel",
     "--mixer",
     R"({"channels": [{"name": "A"}, {"name": "A"}], "plugin": {"channel": "A", "slot": 0}})",
     {"/channels/1/name", "a second host channel named \"A\""}},
    {"plugin_channel",
     "--mixer",
     R"({"channels": [{"name": "A"}], "plugin": {"channel": "B", "slot": 0}})",
     {"/plugin/channel", "no host channel named \"B\"", "expected one of \"A\""}},
    {"start_value_path",
     "--mixer",
     R"({"channels": [{"name": "A", "values": {"Sends/9/volume": 0.5}}], "plugin": {"channel": "A", "slot": 0}})",
     {"/channels/0/values/Sends~19~1volume", "no parameter \"Sends/9/volume\""}},
    {"step_channel",
     "--script",
     R"({"steps": [{"at": 0, "do": "set", "channel": "Vox", "param": "volume", "value": 1}]})",
     {"/steps/0/channel", "no host channel named \"Vox\"", "\"Vocals\""}},
    {"step_parameter",
     "--script",
     R"({"steps": [{"at": 0, "do": "remove", "param": "Sends/8/on"}]})",
     {"/steps/0/param", "no parameter \"Sends/8/on\""}},
    {"step_identifier",
     "--script",
     R"({"steps": [{"at": 0, "do": "read", "id": 50003}]})",
     {"/steps/0/id", "no parameter has the identifier 50003"}},
    {"step_value_type",
     "--script",
     R"({"steps": [{"at": 0, "do": "gain", "value": "loud"}]})",
     {"/steps/0/value", "expected a number, found the text \"loud\""}},
    {"step_action", "--script", R"({"steps": [{"at": 0, "do": "jump"}]})", {"/steps/0/do", "found \"jump\""}},
    {"step_key",
     "--script",
     R"({"steps": [{"at": 0, "do": "idle", "value": 1}]})",
     {"/steps/0/value", "unknown key \"value\"", "expected one of: at, do"}},
    {"step_time",
     "--script",
     R"({"steps": [{"at": 20, "do": "idle"}, {"at": 10, "do": "idle"}]})",
     {"/steps/1/at", "not before the previous step's 20, found 10"}},
    {"step_edit",
     "--script",
     R"({"steps": [{"at": 0, "do": "write", "id": 0, "value": 1, "edit": "start"}]})",
     {"/steps/0/edit", "expected one of \"begin\", \"perform\", \"end\""}},
    {"meter_target",
     "--script",
     R"({"steps": [{"at": 0, "do": "meter", "levels": [-6, -6], "to": [0]}]})",
     {"/steps/0/to", "as many as \"levels\""}},
    {"meter_level",
     "--script",
     R"({"steps": [{"at": 0, "do": "meter", "levels": [-6, null]}]})",
     {"/steps/0/levels/1", "expected a level in dB, found null"}},
    {"claim_not_open",
     "--script",
     R"({"steps": [{"at": 0, "do": "release", "claim": "main"}, {"at": 1, "do": "read", "id": 0}]})",
     {"/steps/1/claim", "no open claim named \"main\" here", "acquire makes one"}},
    {"claim_closed_by_notice",
     "--script",
     R"({"steps": [{"at": 0, "do": "notice", "number": 2}, {"at": 1, "do": "read", "id": 0}]})",
     {"/steps/1/claim", "no open claim named \"main\""}},
    {"claim_open_twice",
     "--script",
     R"({"steps": [{"at": 0, "do": "acquire", "claim": "main"}]})",
     {"/steps/0/claim", "the claim \"main\" is open already"}},
    {"unknown_plugin",
     "--script",
     R"({"steps": [{"at": 0, "do": "acquire", "claim": "b", "plugin": "drums"}]})",
     {"/steps/0/plugin", "no plug-in named \"drums\" (expected one of \"main\")"}},
    {"unknown_observer",
     "--script",
     R"({"steps": [{"at": 0, "do": "unsubscribe", "observer": "other"}]})",
     {"/steps/0/observer", "no observer named \"other\""}},
    {"group_name",
     "--script",
     R"({"steps": [{"at": 0, "do": "subscribe", "observer": "o", "groups": ["strip", "send"]}]})",
     {"/steps/0/groups/1", "expected one of \"strip\", \"panner\", \"sends\"", "found the text \"send\""}},
    {"notice_number",
     "--script",
     R"({"steps": [{"at": 0, "do": "notice", "number": 6}]})",
     {"/steps/0/number", "expected an integer from 1 to 5, found the number 6"}},
    {"host_step_inside_an_observer_call",
     "--script",
     R"({"steps": [{"at": 0, "do": "write", "id": 0, "value": 0.5, "edit": "perform"},
        {"at": 0, "do": "expect", "result": "S_OK", "inside": [{"call": 1, "steps": [
          {"at": 0, "do": "set", "param": "mute", "value": 1}]}]}]})",
     {"/steps/1/inside/0/steps/0", "only plug-in steps and expect steps are made from inside an observer call"}},
    {"inside_on_a_second_expect",
     "--script",
     R"({"steps": [{"at": 0, "do": "write", "id": 0, "value": 0.5, "edit": "perform"},
        {"at": 0, "do": "expect", "result": "S_OK"},
        {"at": 0, "do": "expect", "heard": {"changes": 1}, "inside": [{"call": 1, "steps": []}]}]})",
     {"/steps/2/inside", "belongs to the first expect step after the step"}},
    {"inside_calls_out_of_order",
     "--script",
     R"({"steps": [{"at": 0, "do": "write", "id": 0, "value": 0.5, "edit": "perform"},
        {"at": 0, "do": "expect", "result": "S_OK", "inside": [{"call": 2, "steps": []}, {"call": 1, "steps": []}]}]})",
     {"/steps/1/inside/1/call", "expected an integer from 3 to"}},
    {"claim_released_inside_an_observer_call",
     "--script",
     R"({"steps": [{"at": 0, "do": "notice", "number": 2},
        {"at": 0, "do": "expect", "heard": {"closed": 1}, "inside": [{"call": 1, "steps": [
          {"at": 0, "do": "release"}, {"at": 0, "do": "expect", "result": "S_FALSE"}]}]},
        {"at": 1, "do": "read", "id": 0}]})",
     {"/steps/2/claim", "no open claim named \"main\""}},
    {"expect_nothing",
     "--script",
     R"({"steps": [{"at": 0, "do": "expect"}]})",
     {"/steps/0", "needs at least one of \"result\", \"value\", \"text\", \"channel\", \"heard\""}},
    {"expect_before_any_call",
     "--script",
     R"({"steps": [{"at": 0, "do": "idle"}, {"at": 0, "do": "expect", "result": "S_OK"}]})",
     {"/steps/1", "no plug-in step comes before it"}},
    {"expect_result_name",
     "--script",
     R"({"steps": [{"at": 0, "do": "read", "id": 0}, {"at": 0, "do": "expect", "result": "OK"}]})",
     {"/steps/1/result", "expected one of \"S_OK\"", "found \"OK\""}},
    {"expect_heard_key",
     "--script",
     R"({"steps": [{"at": 0, "do": "idle"}, {"at": 0, "do": "expect", "heard": {"count": 1}}]})",
     {"/steps/1/heard/count", "unknown key \"count\"", "expected one of: observer, changes, ids"}},
    {"added_channel_path",
     "--script",
     R"({"steps": [{"at": 0, "do": "addChannel", "name": "New", "sends": 1},
                   {"at": 1, "do": "set", "channel": "New", "param": "Sends/1/volume", "value": 1}]})",
     {"/steps/1/param", "host channel \"New\" has no parameter \"Sends/1/volume\""}},
};

// Names the case in test listings.
void PrintTo(const BadFileCase& test, std::ostream* out) { *out << test.name; }

// Holds no state; it only carries the parameter, so that each row runs and fails as a test of its
// own.
class BadFile : public ::testing::TestWithParam<BadFileCase> {};

// Checks stderr first and the event stream after it, because the problem in the status event is
// compared with the text taken from stderr.
TEST_P(BadFile, OneMessageNamingFilePlaceAndExpectationStatusTwoNothingRun) {
    const BadFileCase& test = GetParam();
    // The row's name keeps the files of different rows apart. A row without text points at
    // absent.json, which must stay unwritten: a row named "absent" would create it.
    const std::string path = test.text ? writeFile(std::string(test.name) + ".json", *test.text)
                                       : (scratchFolder() / "absent.json").string();
    // With --json the events go to stdout while the message still goes to stderr, so the two can
    // be checked separately. The module path is a real argument here, which gives the loaded check
    // below its meaning.
    const Finished run = runHost({"run", modulePath(), test.option, path, "--json"});
    EXPECT_EQ(run.status, 2);
    const std::string prefix = "conduvia-host: " + path + ": ";
    // Searching backwards from position 0 can match only at the start, so 0 means that the message
    // begins with the prefix.
    EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
    // Must stop the test here. On an empty text find gives npos and size() - 1 wraps round to the
    // same value, so the one-line check would pass, and the substr further down would throw.
    ASSERT_FALSE(run.err.empty());
    // The first newline has to be the last character, which demands both a single line and its
    // ending.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    for (const auto& fragment : test.message)
        EXPECT_NE(run.err.find(fragment), std::string::npos) << fragment << " in " << run.err;
    const auto events = jsonLines(run.out);
    // An assertion that stops the test, since the lines below index both events.
    ASSERT_EQ(events.size(), 2u) << "nothing may run: " << run.out;
    EXPECT_EQ(events[0]["event"], "format");
    const nlohmann::json& status = events[1];
    EXPECT_EQ(status["event"], "status");
    EXPECT_EQ(status["exitStatus"], 2);
    // The file is refused before the module is loaded, not after.
    EXPECT_EQ(status["loaded"], false);
    // Null rather than true or false: no session took place that could have been clean or not.
    EXPECT_TRUE(status["clean"].is_null());
    // Cuts off the program name in front and the newline at the end. The name with its colon and
    // space is 15 characters, and the newline makes 16, so a message of 60 characters leaves the
    // 44 from position 15 on. A change to the program name in the prefix must change the 16 too.
    const std::string problem = run.err.substr(std::string("conduvia-host: ").size(), run.err.size() - 16);
    // Compares the whole array, so a second problem in the status fails the test as well.
    EXPECT_EQ(status["problems"], nlohmann::json::array({problem}));
}

// The last argument names each test after its row; without it the tests would be numbered by
// position, and their names would shift when a row is inserted.
INSTANTIATE_TEST_SUITE_P(Files, BadFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A mixer file is read against hostsim's channel shape; the script against the mixer it runs on.
TEST(BadFileOrder, TheScriptIsCheckedAgainstTheMixerFromTheFile) {
    const std::string mixer = writeFile("one-channel.json", kMixerOfOne);
    // This script is well formed and wrong only for the mixer it is paired with.
    const std::string script = writeFile(
        "other-channel.json", R"({"steps": [{"at": 0, "do": "set", "channel": "B", "param": "mute", "value": 1}]})");
    const Finished run = runHost({"run", modulePath(), "--mixer", mixer, "--script", script});
    EXPECT_EQ(run.status, 2);
    // The list of expected names is the proof: it holds just "A", so the names came from the mixer
    // file and not from the default mixer.
    EXPECT_NE(run.err.find("no host channel named \"B\" (expected one of \"A\")"), std::string::npos) << run.err;
}

// A folder named as a file cannot be read; it is no empty text that is not JSON.
TEST(BadFileFolder, AFolderIsAFileThatCannotBeRead) {
    // The scratch folder itself stands in for the script file, so the path exists and yet has no
    // text to read.
    const std::string folder = scratchFolder().string();
    const Finished run = runHost({"run", modulePath(), "--script", folder});
    EXPECT_EQ(run.status, 2);
    // Without --json there is no event stream, so a refused file leaves stdout empty.
    EXPECT_EQ(run.out, "");
    // Compared as a whole, unlike the table's fragments, so no JSON complaint can follow the
    // reason.
    EXPECT_EQ(run.err, "conduvia-host: " + folder + ": cannot be read: it is a folder\n");
}

}  // namespace
