// The command line, `inspect`, and a session from files of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "host_program.h"

namespace {

using Json = nlohmann::json;

// One line on stderr that says what is wrong and where the help is; nothing on stdout; status 2.
TEST(CommandLine, MistakesGetOneLineOnStderrAndStatusTwo) {
    // Each row pairs an argument list with a fragment the message must contain. The rows that
    // spell out the "conduvia-host: " prefix also pin what follows it directly, so a message that
    // names the module path before the misspelt option fails them.
    const struct {
        std::vector<std::string> arguments;
        const char* says;
    } mistakes[] = {
        {{}, "A subcommand is required (see: conduvia-host --help)"},
        {{"frobnicate"}, "frobnicate"},
        {{"run"}, "run needs a MODULE file"},
        {{"run", modulePath(), "--mixer"}, "--mixer"},
        {{"run", modulePath(), "--verbose"}, "unknown option --verbose (see: conduvia-host run --help)"},
        // A misspelt option is named, wherever it stands, never the module path beside it.
        {{"run", modulePath(), "--reprot", "x"}, "conduvia-host: unknown option --reprot (see: conduvia-host run"},
        {{"run", "--reprot", "x", modulePath()}, "conduvia-host: unknown option --reprot (see: conduvia-host run"},
        {{"run", modulePath(), "--reprot=x", "--json"}, "conduvia-host: unknown option --reprot (see:"},
        {{"run", modulePath(), modulePath()}, "not expected"},
        {{"run", modulePath(), "--mixer=-", "--script=-"}, "cannot both come from standard input"},
        {{"run", "--print-default-mixer", "--print-default-script"}, "excludes"},
        {{"inspect"}, "MODULE is required"},
        {{"inspect", modulePath(), "--stable"}, "unknown option --stable (see: conduvia-host inspect --help)"},
        {{"inspect", "-j", modulePath()}, "unknown option -j (see: conduvia-host inspect --help)"},
    };
    for (const auto& mistake : mistakes) {
        SCOPED_TRACE(::testing::PrintToString(mistake.arguments));
        const Finished run = runHost(mistake.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // rfind with start position 0 can match at index 0 or not at all, so this is a "starts
        // with" check; any other text in front gives npos.
        EXPECT_EQ(run.err.rfind("conduvia-host: ", 0), 0u) << run.err;
        // A single newline, together with the prefix check above, keeps the whole complaint on one
        // line: help text printed after it would raise the count.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(mistake.says), std::string::npos) << run.err;
    }
}

TEST(CommandLine, HelpOfEachCommandAndTheVersionGoToStdoutWithStatusZero) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> says;
    } asks[] = {
        {{"--help"}, {"Usage: conduvia-host [OPTIONS] SUBCOMMAND", "inspect", "run", "Exit status: 0 done; 1"}},
        {{"-h"}, {"Usage: conduvia-host [OPTIONS] SUBCOMMAND"}},
        {{"run", "--help"},
         {"Usage: conduvia-host run [OPTIONS] MODULE\n",
          "conduvia-host run --print-default-mixer | --print-default-script",
          "MODULE TEXT                 the module file (required)", "--mixer", "--stable", "--trace"}},
        {{"run", modulePath(), "--help"}, {"Usage: conduvia-host run"}},
        {{"inspect", "--help"}, {"Usage: conduvia-host inspect [OPTIONS] MODULE"}},
        {{"--version"}, {"conduvia-host 1.4.0 (build 1452, "}},
    };
    for (const auto& ask : asks) {
        SCOPED_TRACE(::testing::PrintToString(ask.arguments));
        const Finished run = runHost(ask.arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        // The fragments are looked for one by one, so neither their order nor the text between
        // them is fixed. Those that contain runs of spaces do pin the column layout.
        for (const auto& line : ask.says)
            EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
    }
    // The loop above would accept extra lines around the version, so the command is run once more
    // to count its newlines.
    const Finished version = runHost({"--version"});
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << "one line, whatever the module";
}

TEST(CommandLine, OptionsTakeTheirValueAfterAnEqualsSignAndFilesFromStandardInput) {
    const std::string mixer = R"({"$schema": "mixer.schema.json", "channels": [{"name": "Solo", "sends": 1}],
        "plugin": {"channel": "Solo", "slot": 0}})";
    // The mixer gives its channel a single send, and 22000 is the id of that first send, so the
    // read has something to answer and S_OK is expected below.
    const std::string script = R"({"steps": [{"at": 0, "do": "read", "id": 22000}]})";
    const std::string mixerFile = writeFile("stdin-mixer.json", mixer);
    // The two forms swap what arrives on standard input: first the mixer, with the script in a
    // file, then the script, with the mixer in a file. The second also puts values in separate
    // arguments and the module after "--".
    const std::vector<std::vector<std::string>> forms = {
        {"run", modulePath(), "--mixer=-", "--script=" + writeFile("stdin-script.json", script), "--json"},
        {"run", "--json", "--script", "-", "--mixer", mixerFile, "--", modulePath()},
    };
    for (const auto& arguments : forms) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        // Index 2 is where the forms differ: "--mixer=-" in the first, "--script" in the second. A
        // form added to the list must keep "--mixer=-" at that index if it reads the mixer from
        // standard input, or it will be fed the script.
        const bool mixerOnStdin = arguments[2] == "--mixer=-";
        const Finished run = runHost(arguments, mixerOnStdin ? mixer : script);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto events = jsonLines(run.out);
        std::vector<std::string> channels;
        std::vector<std::string> answers;
        for (const auto& event : events) {
            // The names are collected from the mixer event to show which mixer was really used.
            // Exactly one channel, "Solo", can't come from a mixer with other or more channels.
            if (event["event"] == "mixer")
                for (const auto& channel : event["channels"]) channels.push_back(channel["name"]);
            if (event["event"] == "answer") answers.push_back(event["result"]);
        }
        EXPECT_EQ(channels, std::vector<std::string>{"Solo"});
        EXPECT_EQ(answers, std::vector<std::string>{"S_OK"}) << "the script's one read";
    }
}

// A path from the root of the drive, "/..." as a shell under wine passes it: a path, never an
// option in the Windows style.
TEST(CommandLine, AModulePathStartingWithASlashIsAPath) {
    std::string fromRoot = "/";
    // relative_path drops both the drive and the root slash, so "C:\work\m.dll" becomes
    // "/work/m.dll". On Windows such a path is resolved against the current drive, so the module
    // has to lie on the drive the test runs from.
    fromRoot += std::filesystem::path(modulePath()).relative_path().generic_string();
    for (const std::string command : {"inspect", "run"}) {
        const Finished run = runHost({command, fromRoot});
        EXPECT_EQ(run.status, 0) << command << " " << fromRoot << ": " << run.err;
    }
}

TEST(CommandLine, AFileThatIsNoModuleFailsWithStatusThreeAndNoAccounting) {
    const std::string notModule = writeFile("not-a-module.bin", "plain text");
    for (const std::string command : {"inspect", "run"}) {
        const Finished run = runHost({command, notModule});
        EXPECT_EQ(run.status, 3) << command;
        EXPECT_NE(run.err.find("cannot load " + notModule), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("accounting"), std::string::npos) << run.out;
    }
    // The same failure as JSON must still be a complete stream: it opens with the format event and
    // closes with a status event that repeats the exit status.
    const auto events = jsonLines(runHost({"run", notModule, "--json"}).out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["event"], "format");
    const Json status = events.back();
    EXPECT_EQ(status["event"], "status");
    EXPECT_EQ(status["exitStatus"], 3);
    EXPECT_EQ(status["loaded"], false);
    // clean is null here, neither true nor false, because without a loaded module there is no
    // accounting to give a verdict. The module that loads in the next test gets true instead.
    EXPECT_TRUE(status["clean"].is_null());
}

// A module that loads but answers against the contract ends with 1; one that lacks entry points is
// no module, 3. Neither leaves the accounting unclean: nothing was made.
TEST(CommandLine, ModulesThatMisbehaveAtTheirEntryPointsGetStatusOneOrThree) {
    // Each row gives a module, the exit status and a piece of the stderr text. The status also
    // decides the checks below: 1 means that the module was loaded, 3 that it was not.
    const struct {
        std::string module;
        int status;
        const char* says;
    } cases[] = {
        {fakeModulePath("no_factory"), 1, "conduvia-host: GetPluginFactory answered null\n"},
        {fakeModulePath("no_entry"), 3, "cannot load"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.module);
        const Finished run = runHost({"run", test.module, "--json"});
        EXPECT_EQ(run.status, test.status);
        EXPECT_NE(run.err.find(test.says), std::string::npos) << run.err;
        const auto events = jsonLines(run.out);
        ASSERT_FALSE(events.empty());
        const Json status = events.back();
        EXPECT_EQ(status["event"], "status");
        EXPECT_EQ(status["exitStatus"], test.status);
        EXPECT_EQ(status["loaded"], test.status == 1);
        // This has to stop the test when the list is empty, since the next check reads element 0
        // of a const array.
        ASSERT_FALSE(status["problems"].empty());
        if (test.status == 1) {
            EXPECT_EQ(status["problems"][0], "GetPluginFactory answered null");
            EXPECT_EQ(status["clean"], true);
        }
        // inspect goes through the same entry points, so it has to end with the same status as run
        // for the same file.
        EXPECT_EQ(runHost({"inspect", test.module}).status, test.status) << "inspect says the same";
    }
}

// The accounting names what the module kept, and the run ends with 1 whatever else went wrong.
TEST(CommandLine, AModuleThatKeepsAHostReferenceIsCalledOutByTheAccounting) {
    const Finished text = runHost({"run", fakeModulePath("leak")});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("== accounting: the module left 1 thing(s) behind"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("the module left something behind"), std::string::npos) << text.out;
    const auto events = jsonLines(runHost({"run", fakeModulePath("leak"), "--json"}).out);
    // Guards the index below: with fewer than two events the unsigned size() - 2 would wrap around
    // to a huge number.
    ASSERT_GE(events.size(), 2u);
    // The accounting is the last event but one, because the status event closes the stream. An
    // event added between the two would break this lookup.
    const Json accounting = events[events.size() - 2];
    ASSERT_EQ(accounting["event"], "accounting");
    EXPECT_EQ(accounting["clean"], false);
    ASSERT_EQ(accounting["leftovers"].size(), 1u);
    EXPECT_NE(accounting["leftovers"][0].get<std::string>().find("context"), std::string::npos)
        << accounting["leftovers"][0];
    EXPECT_EQ(events.back()["clean"], false);
    EXPECT_EQ(events.back()["exitStatus"], 1);
}

// With both streams on one file (>file 2>&1) a complaint on stderr in the middle of a long run
// stands on a line of its own, where it happened: after every line of the steps before it, before
// every line of the steps after it. stdout goes out a line at a time, not in blocks.
TEST(CommandLine, StderrLinesStayWholeAndInPlaceBetweenStdoutLinesInOneFile) {
    // The script holds 300 writes at times 0 to 299, with the failing step in the middle, so that
    // there is plenty of output on both sides of the complaint.
    constexpr int kFailingStep = 150;
    Json steps = Json::array();
    for (int i = 0; i < 2 * kFailingStep; ++i) {
        // The value cycles through 0.0 to 0.9, for example 0.2 at time 142, so no two writes in a
        // row carry the same value.
        steps.push_back({{"at", i}, {"do", "write"}, {"id", 0}, {"value", (i % 10) / 10.0}, {"edit", "perform"}});
        // This asks for S_FALSE right after the write at 150. It is the one expectation in the
        // script, and its failure produces the single complaint and the exit status 1.
        if (i == kFailingStep) steps.push_back({{"at", i}, {"do", "expect"}, {"result", "S_FALSE"}});
    }
    const std::string script = writeFile("interleave.json", Json{{"steps", steps}}.dump());
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        std::vector<std::string> arguments = {"run", modulePath(), "--script", script};
        if (json) arguments.push_back("--json");
        const Finished run = runHostIntoOneFile(arguments);
        EXPECT_EQ(run.status, 1);
        // Without enough output the test would prove nothing: a block-buffered stdout that is
        // flushed at the end could still look right. The assertion stops the run before the order
        // is judged on too short a sample.
        ASSERT_GT(run.out.size(), 16384u) << "too little output to cross a buffer's end";
        std::istringstream lines(run.out);
        int complaints = 0;
        for (std::string line; std::getline(lines, line);) {
            // The prefix is searched for in the whole line, not just at its start, so that a
            // complaint glued to the end of a stdout line is found and then fails the check for
            // column 0.
            const std::size_t at = line.find("conduvia-host: ");
            if (at != std::string::npos) {
                EXPECT_EQ(at, 0u) << "a stderr line inside a stdout line: " << line;
                ++complaints;
                continue;
            }
            // The step's time: "   142  plug-in  writeParameter(..." in text, "t":142 in JSON.
            std::smatch found;
            // Lines without a step time, such as headings or events of another kind, say nothing
            // about the order and are skipped.
            if (!std::regex_search(line, found,
                                   json ? std::regex("\"t\":([0-9]+)") : std::regex("^ *([0-9]+)  plug-in  ")))
                continue;
            const int time = std::stoi(found[1]);
            // Both bounds include 150 itself, because output of the failing step may stand on
            // either side of the complaint. A line for 151 before it, or for 149 after it, shows
            // that the streams went out of order.
            if (complaints == 0)
                EXPECT_LE(time, kFailingStep) << "printed before the complaint: " << line;
            else
                EXPECT_GE(time, kFailingStep) << "printed after the complaint: " << line;
        }
        EXPECT_EQ(complaints, 1);
    }
}

TEST(Inspect, PrintsTheFactoryAndTheOneClass) {
    const Finished run = runHost({"inspect", modulePath()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Most fragments end with a newline so that the value must be complete: "classes       1\n"
    // does not match a count of 12.
    for (const char* line :
         {"InitDll       true\n", "classes       1\n", "  id          {4E094A3E-0D3B-7547-A65E-6707A8A370C9}\n",
          "  category    \"Service\"\n", "  name        \"Conduvia\"\n", "ExitDll       true\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
#if defined(_WIN32)
    // These come from the module file itself, its version strings, resource and export table,
    // which inspect prints when the Windows program reads a Windows module. Quotes and line ends
    // inside a value are printed escaped, hence the doubled backslashes.
    for (const char* line : {"    FileVersion      \"1.4.0.1452\"\n", "    Build            \"Build \\\"1452\"\n",
                             "SKIN.XML      \"<skin>\\r\\n</skin>\\r\\n\"\n", "  InitDll                  ordinal 3\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
#endif
}

// What the text shows, as one JSON object; under wine with the file's own contents too.
TEST(Inspect, JsonHoldsTheSameDescriptions) {
    const Finished run = runHost({"inspect", "--json", modulePath()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = jsonLines(run.out);
    // The whole description is one object on one line, and the assertion also protects the access
    // to lines[0].
    ASSERT_EQ(lines.size(), 1u);
    const Json& read = lines[0];
    EXPECT_EQ(read["event"], "inspect");
    EXPECT_EQ(read["exitStatus"], 0);
    EXPECT_EQ(read["initDll"], true);
    ASSERT_EQ(read["classes"].size(), 1u);
    EXPECT_EQ(read["classes"][0]["category"], "Service");
    EXPECT_EQ(read["classes"][0]["wide"]["version"], "1.4.0.1452");
#if defined(_WIN32)
    EXPECT_EQ(read["file"]["version"]["strings"]["040004e4"]["FileVersion"], "1.4.0.1452");
#else
    EXPECT_FALSE(read.contains("file"));
#endif
}

#if !defined(_WIN32)
// Natively the Windows module file is read, as a host reads it before it runs anything, and not
// run: that needs the Windows program.
TEST(Inspect, NativelyReadsTheWindowsModuleFileWithoutRunningIt) {
    const std::string dll = CONDUVIA_WINDOWS_DLL;
    // The Windows module is optional in a native build, so its absence skips the test. Setting
    // CONDUVIA_REQUIRE_DLL turns that into a failure, so that a setup meant to have the file can't
    // pass without it.
    if (!std::ifstream(dll)) {
        if (std::getenv("CONDUVIA_REQUIRE_DLL")) FAIL() << dll << " is missing";
        GTEST_SKIP() << dll << " is not built";
    }
    const Finished text = runHost({"inspect", dll});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* line : {"not loaded: a Windows module file runs in the Windows program", "exports       3 of",
                             "  GetPluginFactory         ordinal 2\n", "    FileVersion      \"1.4.0.1452\"\n",
                             "  VERSION   #1 ", "SKIN.XML      \"<skin>\\r\\n</skin>\\r\\n\"\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " in\n" << text.out;
    // The leading newline limits the search to the start of a line. The export table also lists
    // InitDll, but indented, so it doesn't match; an unindented line would be the result of a
    // call.
    EXPECT_EQ(text.out.find("\nInitDll "), std::string::npos) << "nothing of the module ran";
    const auto json = jsonLines(runHost({"inspect", "--json", dll}).out);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["file"]["dll"], true);
    // The stack protector's guard comes from advapi32's random source.
    EXPECT_EQ(json[0]["file"]["imports"],
              Json::parse(R"(["ADVAPI32.dll", "KERNEL32.dll", "msvcrt.dll", "ole32.dll"])"));
    // Class descriptions are obtained by calling the module's factory, so they must be missing
    // when the file is merely read.
    EXPECT_FALSE(json[0].contains("classes"));
    // The file starts with the "MZ" of a Windows executable and then ends, so it must be refused
    // as unreadable, with the same status 3 as a module that can't be loaded.
    const Finished broken = runHost({"inspect", writeFile("broken.dll", "MZ and nothing more")});
    EXPECT_EQ(broken.status, 3);
    EXPECT_NE(broken.err.find("cannot read"), std::string::npos) << broken.err;
}
#endif

// A session of the test's own: a plug-in on a channel with two sends, and meter polls on ticks of
// several lengths.
class OwnSession : public ::testing::Test {
protected:
    // Runs a script on a fixed mixer and returns all its JSON events. The tests below rely on this
    // mixer's numbers: gain 0.25, two sends, no foldbacks and one direct output. The status is
    // checked with EXPECT because a gtest ASSERT can't be used in a function that returns a value;
    // after a failure the events are still returned.
    std::vector<Json> play(const std::string& script) {
        const std::string mixer = writeFile("own-mixer.json",
                                            R"({"gain": 0.25, "plugin": {"channel": "Solo", "slot": 1},
                "channels": [{"name": "Solo", "inserts": 2, "sends": 2, "foldbacks": 0, "directRoutingOutputs": 1}]})");
        const Finished run =
            runHost({"run", modulePath(), "--mixer", mixer, "--script", writeFile("own.json", script), "--json"});
        EXPECT_EQ(run.status, 0) << run.err;
        return jsonLines(run.out);
    }

    // Picks the events of one kind and keeps their order, which the tests on answers and poll
    // times depend on.
    static std::vector<Json> of(const std::vector<Json>& events, const std::string& kind) {
        std::vector<Json> found;
        for (const auto& event : events)
            if (event["event"] == kind) found.push_back(event);
        return found;
    }
};

TEST_F(OwnSession, TheTableFollowsTheChannelsShape) {
    const auto events = play(R"({"steps": []})");
    std::vector<unsigned> sends, outputs, foldbacks;
    for (const auto& row : of(events, "parameter")) {
        const unsigned id = row["id"];
        // The range covers six blocks of 1000 ids, and the remainder is the send's index: 22001
        // gives 1. Two sends therefore appear as 0, 1 in each block, six times over.
        if (id >= 21000 && id < 27000) sends.push_back(id % 1000);
        // The range has room for eight outputs, 70003 to 70010; the mixer's one direct output must
        // leave just the first.
        if (id >= 70003 && id <= 70010) outputs.push_back(id);
        if (id >= 81000 && id < 85000) foldbacks.push_back(id);
    }
    EXPECT_EQ(sends, (std::vector<unsigned>{0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(outputs, std::vector<unsigned>{70003});
    EXPECT_EQ(foldbacks, std::vector<unsigned>{});
    for (const auto& row : of(events, "derived"))
        if (row["id"] == 1) {
            EXPECT_EQ(row["value"], 0.25) << "the mixer file's gain property";
        }
}

TEST_F(OwnSession, MeterPollsFollowTheTickAtMostOncePer25Units) {
    // Polls fall on ticks, and the 25 units count from the last poll, not from fixed marks. With
    // tick 7 the first tick at or past 25 is 28, then 56 (past 53), then 84 (past 81); fixed marks
    // would give 77 instead of 84. With tick 40 each tick is far enough from the last, so polls
    // come at 40 and 80.
    const struct {
        unsigned tick;
        std::vector<unsigned> polls;
    } cases[] = {
        {5, {25, 50, 75, 100}},
        {7, {28, 56, 84}},
        {25, {25, 50, 75, 100}},
        {40, {40, 80}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.tick);
        // The idle step at 100 does nothing but keep the session running that long, which bounds
        // the expected polls: for tick 7 the next would be due at 112.
        const auto events =
            play(R"({"tick": )" + std::to_string(test.tick) +
                 R"(, "steps": [{"at": 0, "do": "meter", "levels": [-6, -12]}, {"at": 100, "do": "idle"}]})");
        std::vector<unsigned> polls;
        for (const auto& poll : of(events, "meterLevels")) {
            polls.push_back(poll["t"]);
            ASSERT_EQ(poll["db"].size(), 2u);
            EXPECT_NEAR(poll["db"][0].get<double>(), -6.0, 1e-4);
            EXPECT_NEAR(poll["db"][1].get<double>(), -12.0, 1e-4);
        }
        EXPECT_EQ(polls, test.polls);
    }
}

TEST_F(OwnSession, AWriteToASendTheChannelLacksAnswersFalseAndNobodyHears) {
    // The channel has two sends, so 22001 is its second and 22002 would be a third. The accepted
    // write stands between the two refused ones, which shows that a refusal doesn't stop the steps
    // after it.
    const auto events = play(R"({"steps": [
        {"at": 0, "do": "write", "id": 22002, "value": 0.5, "edit": "begin"},
        {"at": 0, "do": "write", "id": 22001, "value": 0.5, "edit": "begin"},
        {"at": 0, "do": "write", "id": 1, "value": 0.5, "edit": "begin"}]})");
    std::vector<std::string> answers;
    for (const auto& answer : of(events, "answer")) answers.push_back(answer["result"]);
    EXPECT_EQ(answers, (std::vector<std::string>{"S_FALSE", "S_OK", "S_FALSE"}));  // no third send; 1 is read-only
    const auto heard = of(events, "parametersChanged");
    // One change event for three writes: the refused ones must not be announced. The size is
    // asserted first because heard[0] is read next.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0]["id"], 22001);
}

}  // namespace
