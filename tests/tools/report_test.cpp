// `conduvia-host run --report FILE.html`: the page is written beside the normal output, needs
// nothing from outside, shows the mixer file's names as text, and a report file that cannot be
// created stops the run before anything is loaded. What the page shows is checked in a browser
// (tests/report).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host_program.h"

namespace {

using Json = nlohmann::json;

// Hides the function of the same name from host_program.h for the tests in this namespace, and
// opens the path as given, without the conversion from UTF-8. A missing file reads as empty text,
// so a page that was not written shows up as a failed search.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts without overlap, since the search resumes after the whole match: "aa" is found twice in
// "aaaa". The part must not be empty, or the search would stay at one place forever.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Runs the same session with and without a report and compares the two outputs. --stable is needed
// for that, because the comparison is of the whole text and names that change from run to run
// would break it.
TEST(Report, IsWrittenBesideTheUnchangedOutputAndNeedsNothingFromOutside) {
    const std::string path = (scratchFolder() / "session.html").string();
    const Finished plain = runHost({"run", modulePath(), "--json", "--stable"});
    const Finished reported = runHost({"run", modulePath(), "--json", "--stable", "--report", path});
    ASSERT_EQ(reported.status, 0) << reported.err;
    EXPECT_EQ(reported.err, "");
    EXPECT_EQ(reported.out, plain.out);

    const std::string page = readFile(path);
    // Stops here when there is no page, since an empty page would pass the searches below that
    // expect to find nothing.
    ASSERT_TRUE(page.starts_with("<!DOCTYPE html>\n")) << page.substr(0, 200);
    EXPECT_TRUE(page.ends_with("</html>\n"));
    EXPECT_NE(page.find("<svg id=\"timeline\""), std::string::npos);
    // These are plain text searches over the whole page, so "//" also rules out a line comment in
    // its script or styles, not just an address without a scheme.
    for (const char* outside : {"http:", "https:", "//", "src=", "<link", "@import", "url(", "@font-face"})
        EXPECT_EQ(page.find(outside), std::string::npos) << "the page reaches outside with " << outside;
    EXPECT_EQ(occurrences(page, "<script"), 1u);
}

// A session whose meter grows a channel and whose channel stays open to the end.
TEST(Report, DrawsTheSessionItWasGiven) {
    // Two levels are metered first, then the channel count becomes 3 and three levels follow. The
    // last step is idle at 100, which is the end expected of the drawing; no step removes a
    // channel.
    const Json script = {{"tick", 10},
                         {"steps",
                          {{{"at", 0}, {"do", "meter"}, {"levels", {-20, -25}}},
                           {{"at", 40}, {"do", "meterChannels"}, {"count", 3}},
                           {{"at", 45}, {"do", "meter"}, {"levels", {-10, -12, -14}}},
                           {{"at", 60}, {"do", "set"}, {"param", "volume"}, {"value", 0.3}},
                           {{"at", 100}, {"do", "idle"}}}}};
    const std::string path = (scratchFolder() / "grown.html").string();
    const Finished run = runHost(
        {"run", modulePath(), "--stable", "--script", writeFile("grown.json", script.dump()), "--report", path});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string page = readFile(path);
    // The two lanes are those of id 0, moved by the volume step, and of id 90000. The meters are
    // counted as series instead: three after the growth, although the first step gave two levels.
    EXPECT_EQ(occurrences(page, "<g class=\"lane\""), 2u);
    EXPECT_NE(page.find("<g class=\"lane\" data-tag=\"1\" data-id=\"0\">"), std::string::npos);
    EXPECT_NE(page.find("<g class=\"lane\" data-tag=\"1\" data-id=\"90000\">"), std::string::npos);  // meter channels
    EXPECT_EQ(occurrences(page, "<g class=\"meter-series\""), 3u);
    EXPECT_EQ(page.find("class=\"closed-line\""), std::string::npos);
    EXPECT_NE(page.find("data-end=\"100\""), std::string::npos);
}

// A second plug-in's claim with its own observer: its channel's lanes, meter series and closing
// carry its tag, and the plug-in's own channel stays open.
TEST(Report, GivesASecondChannelItsOwnLanesSeriesAndClosing) {
    // The second plug-in must exist before its claim is acquired, and the claim before an observer
    // can subscribe to it, so these steps come first at 0, 1 and 2. The claim becomes tag 2; the
    // session's own is tag 1.
    const Json script = {
        {"steps",
         {{{"at", 0}, {"do", "addPlugin"}, {"plugin", "drums"}, {"channel", "Drums"}, {"slot", 0}},
          {{"at", 1}, {"do", "acquire"}, {"claim", "drums"}, {"plugin", "drums"}},
          {{"at", 2}, {"do", "subscribe"}, {"claim", "drums"}, {"observer", "d"}, {"groups", {"strip", "meters"}}},
          {{"at", 5}, {"do", "meter"}, {"channel", "Drums"}, {"levels", {-20, -22}}},
          {{"at", 10}, {"do", "set"}, {"channel", "Drums"}, {"param", "volume"}, {"value", 0.4}},
          {{"at", 20}, {"do", "set"}, {"param", "volume"}, {"value", 0.3}},
          {{"at", 40}, {"do", "removeChannel"}, {"channel", "Drums"}},
          {{"at", 60}, {"do", "idle"}}}}};
    const std::string path = (scratchFolder() / "two-channels.html").string();
    const Finished run = runHost(
        {"run", modulePath(), "--stable", "--script", writeFile("two-channels.json", script.dump()), "--report", path});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string page = readFile(path);
    // Both channels have a lane for id 0, because both volumes are set, so the tag is what tells
    // them apart.
    EXPECT_NE(page.find("<g class=\"lane\" data-tag=\"1\" data-id=\"0\">"), std::string::npos);
    EXPECT_NE(page.find("<g class=\"lane\" data-tag=\"2\" data-id=\"0\">"), std::string::npos);
    // The tag is part of the counted text, which gives a count for each channel. Drums is the one
    // metered by the script, yet the plug-in's own channel is expected to have its two series as
    // well.
    EXPECT_EQ(occurrences(page, "<g class=\"meter-series\" data-tag=\"1\""), 2u);
    EXPECT_EQ(occurrences(page, "<g class=\"meter-series\" data-tag=\"2\""), 2u);
    // The one closing belongs to Drums, removed at 40. A second line would mean that the other
    // channel was drawn as closed too.
    EXPECT_EQ(occurrences(page, "class=\"closed-line\""), 1u);
    EXPECT_NE(page.find(">channel closed #2</text>"), std::string::npos);
    EXPECT_NE(page.find("<td>observer d (#2)</td>"), std::string::npos);
}

TEST(Report, MarksTheExpectationThatFailedAndCountsTheOnesThatHeld) {
    // The single expect step makes two checks. The write succeeds, so the result S_OK holds; it
    // goes to id 0 while the step claims that id 1 was heard, so that check fails. This gives "1
    // of 2 held" and exit status 1.
    const Json script = {{"steps",
                          {{{"at", 0}, {"do", "write"}, {"id", 0}, {"value", 0.8}, {"edit", "begin"}},
                           {{"at", 0}, {"do", "expect"}, {"result", "S_OK"}, {"heard", {{"ids", {1}}}}},
                           {{"at", 10}, {"do", "idle"}}}}};
    const std::string path = (scratchFolder() / "failed-expectation.html").string();
    const Finished run =
        runHost({"run", modulePath(), "--script", writeFile("failing.json", script.dump()), "--report", path});
    ASSERT_EQ(run.status, 1) << run.err;
    const std::string page = readFile(path);
    EXPECT_NE(page.find("<dt>expectations</dt><dd class=\"bad\">1 of 2 held</dd>"), std::string::npos);
    // The closing quote in the second search is what separates the two kinds of marker:
    // class="marker expect" does not match the failed one, whose class goes on with "problem".
    EXPECT_EQ(occurrences(page, "<path class=\"marker expect problem\""), 1u);
    EXPECT_EQ(occurrences(page, "<path class=\"marker expect\""), 1u);
    EXPECT_EQ(occurrences(page, "data-event=\"expect\""), 2u);
    EXPECT_EQ(occurrences(page, "\" class=\"problem\">"), 1u);  // the failed check's row
    // Gathered before the timeline, linking to the expect step's row in the event list.
    const std::size_t summary = page.find("<section id=\"failed\">");
    ASSERT_NE(summary, std::string::npos);
    EXPECT_LT(summary, page.find("<svg id=\"timeline\""));
    EXPECT_EQ(occurrences(page, "<li><a href=\"#e"), 1u);
    // 15 is the length of the searched text up to and including "#e", so link stands on the number
    // behind it. For a link to #e7 the text up to the next quote is "7", and row becomes <tr
    // id="e7" data-event="step".
    const std::size_t link = page.find("<li><a href=\"#e", summary) + 15;
    const std::string row = "<tr id=\"e" + page.substr(link, page.find('"', link) - link) + "\" data-event=\"step\"";
    const std::size_t target = page.find(row);
    ASSERT_NE(target, std::string::npos) << row;
    // The search is confined to the row, up to its </tr>, because the same words elsewhere in the
    // page would not show that the link leads to the right step.
    EXPECT_NE(page.substr(target, page.find("</tr>", target) - target).find("expect result S_OK"), std::string::npos);
    // The accounting was clean: the header blames the expectation, not the module.
    EXPECT_NE(page.find("exit status 1: an expectation failed"), std::string::npos);
    EXPECT_EQ(page.find("misbehaved"), std::string::npos);
}

TEST(Report, ShowsTheMixerFilesNamesAsText) {
    // Holds the characters that matter in HTML text and attributes: angle brackets, both kinds of
    // quotes and an ampersand. The name is used for the plug-in's own channel, so the session also
    // runs on it.
    const std::string hostile = "<script>alert(\"x\")</script> & 'co'";
    const Json mixer = {{"plugin", {{"channel", hostile}, {"slot", 0}}},
                        {"channels", Json::array({{{"name", "Drums"}}, {{"name", hostile}}})}};
    const std::string path = (scratchFolder() / "hostile.html").string();
    const Finished run =
        runHost({"run", modulePath(), "--mixer", writeFile("hostile.json", mixer.dump()), "--report", path});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string page = readFile(path);
    // The page has a script element of its own, so the first search includes the start of the
    // alert call. The count of one below then shows that the name added no further element.
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;co&#39;"), std::string::npos);
    EXPECT_EQ(occurrences(page, "<script"), 1u);
}

TEST(Report, ThatCannotBeCreatedStopsTheRunBeforeTheModuleIsLoaded) {
    // The parent folder is not created, so the report file cannot be opened whatever rights the
    // tester has.
    const std::string path = (scratchFolder() / "no such folder" / "session.html").string();
    const Finished run = runHost({"run", modulePath(), "--report", path});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("cannot write the report"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(path));
    // The same failure in JSON form. Two events, with the status directly after the format line,
    // show that nothing of a session was reported in between.
    const auto events = jsonLines(runHost({"run", modulePath(), "--report", path, "--json"}).out);
    ASSERT_EQ(events.size(), 2u) << "format and status only";
    EXPECT_EQ(events[0]["event"], "format");
    EXPECT_EQ(events[1]["exitStatus"], 2);
    ASSERT_EQ(events[1]["problems"].size(), 1u);
    EXPECT_NE(events[1]["problems"][0].get<std::string>().find(path), std::string::npos) << events[1];
}

// A full disk shows when the page is written at the end: the run does not end as done.
TEST(Report, ThatCannotBeWrittenAtTheEndMakesTheRunFail) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs /dev/full";
#else
    // /dev/full can be opened for writing, but writes to it fail as on a full disk. The run thus
    // passes the early check of the report file and fails when the page's text is written out.
    const Finished run = runHost({"run", modulePath(), "--report", "/dev/full"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("/dev/full: cannot write the report: "), std::string::npos) << run.err;
    // Text output has to show both outcomes: the accounting of a session that went well, and the
    // exit status that the report alone turned into 2.
    EXPECT_NE(run.out.find("== accounting: clean"), std::string::npos) << "the session itself ran";
    EXPECT_NE(run.out.find("== exit status 2: cannot write the report /dev/full"), std::string::npos) << run.out;
    const auto events = jsonLines(runHost({"run", modulePath(), "--report", "/dev/full", "--json"}).out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "status");
    EXPECT_EQ(events.back()["exitStatus"], 2) << "the status says what the exit status says";
#endif
}

TEST(Report, OfARunThatCouldNotLoadTheModuleSaysSo) {
    // The file is not created. The exact status is left open, and the page must show whatever
    // number the process returned.
    const std::string missing = (scratchFolder() / "missing-module.bin").string();
    const std::string path = (scratchFolder() / "failed.html").string();
    const Finished run = runHost({"run", missing, "--report", path});
    ASSERT_NE(run.status, 0);
    const std::string page = readFile(path);
    EXPECT_NE(page.find("exit status " + std::to_string(run.status)), std::string::npos);
    EXPECT_NE(page.find("not acquired"), std::string::npos);
    EXPECT_NE(page.find("missing-module.bin"), std::string::npos);
    // The closing tag shows that the page was written to its end although there was no session to
    // draw.
    EXPECT_TRUE(page.ends_with("</html>\n"));
}

}  // namespace
