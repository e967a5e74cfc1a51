// The built-in session against the golden transcript tools/golden/session.txt: natively and under
// wine the text with stable names must be the same, line for line. A golden line that starts with
// "~ " is a pattern for a line that differs between the two programs ("*" stands for any text).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host_program.h"

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// '*' matches any run of characters, everything else itself.
bool matches(const std::string& pattern, const std::string& text) {
    std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool lineMatches(const std::string& golden, const std::string& line) {
    return golden.rfind("~ ", 0) == 0 ? matches(golden.substr(2), line) : golden == line;
}

TEST(Golden, PatternsMatchAsDocumented) {
    EXPECT_TRUE(matches("module conduvia.*", "module conduvia.dll"));
    EXPECT_TRUE(matches("a * (b *, *)", "a 1.4 (b 1452, native)"));
    EXPECT_FALSE(matches("module conduvia.*", "module other.so"));
    EXPECT_FALSE(matches("exact", "exact and more"));
    EXPECT_TRUE(lineMatches("  plain", "  plain"));
    EXPECT_FALSE(lineMatches("  plain *", "  plain x")) << "only a marked line is a pattern";
}

TEST(Golden, TheBuiltInSessionPrintsTheGoldenTranscript) {
    const auto golden = linesOf(readFile(toolFile("session.txt")));
    ASSERT_GT(golden.size(), 100u);
    const Finished run = runHost({"run", modulePath(), "--stable"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = linesOf(run.out);
    std::size_t differences = 0;
    for (std::size_t i = 0; i < std::max(lines.size(), golden.size()); ++i) {
        const std::string expected = i < golden.size() ? golden[i] : "(end of the transcript)";
        const std::string found = i < lines.size() ? lines[i] : "(end of the output)";
        if (lineMatches(expected, found)) continue;
        if (++differences <= 10)
            ADD_FAILURE() << "line " << i + 1 << "\n  golden: " << expected << "\n  run:    " << found;
    }
    if (differences) {
        std::ofstream(toolFile("session.actual.txt"), std::ios::binary) << run.out;
        ADD_FAILURE() << differences << " line(s) differ; the run's transcript is in " << toolFile("session.actual.txt")
                      << ". If the change is meant, run tools/golden/update.sh and review its diff.";
    }
}

}  // namespace
