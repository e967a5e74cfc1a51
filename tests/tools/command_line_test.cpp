// The command line, `inspect`, and a session from files of the test's own.
#include <gtest/gtest.h>

#include "host_program.h"

namespace {

using Json = nlohmann::json;

TEST(CommandLine, MistakesGetTheUsageOnStderrAndStatusTwo) {
    const std::vector<std::vector<std::string>> mistakes = {
        {},
        {"frobnicate"},
        {"run"},
        {"run", modulePath(), "--mixer"},
        {"run", modulePath(), "--verbose"},
        {"run", modulePath(), modulePath()},
        {"inspect"},
    };
    for (const auto& arguments : mistakes) {
        const Finished run = runHost(arguments);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(arguments);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("usage: conduvia-host"), std::string::npos) << run.err;
    }
    const Finished help = runHost({"help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: conduvia-host"), std::string::npos);
}

TEST(CommandLine, AFileThatIsNoModuleFailsWithStatusOne) {
    const std::string notModule = writeFile("not-a-module.bin", "plain text");
    for (const std::string command : {"inspect", "run"}) {
        const Finished run = runHost({command, notModule});
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_NE(run.err.find("cannot load " + notModule), std::string::npos) << run.err;
    }
}

TEST(Inspect, PrintsTheFactoryAndTheOneClass) {
    const Finished run = runHost({"inspect", modulePath()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const char* line :
         {"InitDll       true\n", "classes       1\n", "  id          {4E094A3E-0D3B-7547-A65E-6707A8A370C9}\n",
          "  category    \"Service\"\n", "  name        \"Conduvia\"\n", "ExitDll       true\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
#if defined(_WIN32)
    for (const char* line : {"    FileVersion      \"1.4.0.1452\"\n", "    Build            \"Build \\\"1452\"\n",
                             "SKIN.XML      \"<skin>\\r\\n</skin>\\r\\n\"\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
#endif
}

// A session of the test's own: a plug-in on a channel with two sends, and meter polls on ticks of
// several lengths.
class OwnSession : public ::testing::Test {
protected:
    std::vector<Json> play(const std::string& script) {
        const std::string mixer = writeFile("own-mixer.json",
                                            R"({"gain": 0.25, "plugin": {"channel": "Solo", "slot": 1},
                "channels": [{"name": "Solo", "inserts": 2, "sends": 2, "foldbacks": 0, "directRoutingOutputs": 1}]})");
        const Finished run =
            runHost({"run", modulePath(), "--mixer", mixer, "--script", writeFile("own.json", script), "--json"});
        EXPECT_EQ(run.status, 0) << run.err;
        return jsonLines(run.out);
    }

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
        if (id >= 21000 && id < 27000) sends.push_back(id % 1000);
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
    const auto events = play(R"({"steps": [
        {"at": 0, "do": "write", "id": 22002, "value": 0.5, "edit": "begin"},
        {"at": 0, "do": "write", "id": 22001, "value": 0.5, "edit": "begin"},
        {"at": 0, "do": "write", "id": 1, "value": 0.5, "edit": "begin"}]})");
    std::vector<std::string> answers;
    for (const auto& answer : of(events, "answer")) answers.push_back(answer["result"]);
    EXPECT_EQ(answers, (std::vector<std::string>{"S_FALSE", "S_OK", "S_FALSE"}));  // no third send; 1 is read-only
    const auto heard = of(events, "parametersChanged");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0]["id"], 22001);
}

}  // namespace
