/*
 * Turns one expect step into lines that pass or fail. check() hands the step's expectation to
 * three helpers in turn: one compares the last answer, one reads a host parameter from the mixer
 * as it stands now, and one tallies the observer calls collected for the step. They share a
 * Checker, which stamps each line with the step's time, index and place. Only the parts an
 * expectation sets produce a line, and a mismatch becomes a failed line rather than an early exit,
 * so the remaining parts are still compared.
 */
#include "session/expectations.h"

#include <cmath>

#include "files/host_paths.h"
#include "text.h"

namespace conduvia_host {

namespace {

// The bound is inclusive, so a `within` of 0 still accepts an exact match. A NaN on either side
// fails, because the comparison is then false.
bool near(double found, double expected, double within) { return std::fabs(found - expected) <= within; }

// The separator goes before each element but the first: ids 7 and 12 give "[7, 12]", and an empty
// list gives "[]".
template <class T, class Show>
std::string listText(const std::vector<T>& values, Show show) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + show(values[i]);
    return text + "]";
}

std::string numberList(const std::vector<double>& values) {
    return listText(values, [](double value) { return number(value, 10); });
}

std::string idList(const std::vector<Korvane::uint32>& ids) {
    return listText(ids, [](Korvane::uint32 id) { return format("%u", static_cast<unsigned>(id)); });
}

class Checker {
public:
    // Keeps a reference to the step, which must outlive the checker.
    Checker(const Step& step, std::size_t index) : step_(step), index_(index) {}

    void add(const std::string& what, bool passed, const std::string& expected, const std::string& found) {
        lines_.push_back({step_.at, index_, step_.place, what, passed, expected, found});
    }

    // Callable only on an rvalue, since it moves the lines out and leaves the checker spent.
    std::vector<ExpectationLine> lines() && { return std::move(lines_); }

private:
    const Step& step_;
    std::size_t index_;
    std::vector<ExpectationLine> lines_;
};

void checkAnswer(Checker& checker, const Expectation& expect, const std::optional<AnswerLine>& answer) {
    // False when there is no answer yet and also when the answer says no call was made. The parts
    // below then report "no call", "no value", "no text" or null instead of reading the answer's
    // fields.
    const bool called = answer && answer->called;
    if (expect.result) {
        const std::string found = called ? resultName(answer->result) : "no call";
        checker.add("result", found == *expect.result, *expect.result, found);
    }
    // A value that comes with a path is about a host parameter and is left to checkHostValue, so
    // it is reported once.
    if (expect.value && expect.path.empty()) {
        const bool has = called && answer->value;
        checker.add("value", has && near(*answer->value, *expect.value, expect.within), number(*expect.value, 10),
                    has ? number(*answer->value, 10) : "no value");
    }
    if (expect.text) {
        const bool has = called && answer->text;
        checker.add("text", has && *answer->text == *expect.text, "\"" + *expect.text + "\"",
                    has ? "\"" + *answer->text + "\"" : "no text");
    }
    if (expect.channel) {
        const bool gave = called && answer->tag.has_value();
        checker.add("channel", gave == *expect.channel, *expect.channel ? "a channel" : "null",
                    gave ? "a channel" : "null");
    }
}

// The expected value is dereferenced untested, so an expectation with a path must also carry a
// value. An unknown channel and an unknown parameter end in the same failed line.
void checkHostValue(Checker& checker, const Expectation& expect, hostsim::Mixer& mixer) {
    if (expect.path.empty()) return;
    hostsim::HostChannel* channel = findChannel(mixer, expect.channelName);
    hostsim::Parameter* parameter = channel ? findParameter(*channel, expect.path) : nullptr;
    const std::string what = "host value " + expect.channelName + " " + expect.path;
    if (!parameter) {
        checker.add(what, false, number(*expect.value, 10), "no such host parameter");
        return;
    }
    const double found = parameter->value();
    checker.add(what, near(found, *expect.value, expect.within), number(*expect.value, 10), number(found, 10));
}

void checkHeard(Checker& checker, const Heard& heard, const std::vector<HeardCall>& calls, double within) {
    std::vector<Korvane::uint32> ids;
    std::vector<double> values;
    int meters = 0;
    int closed = 0;
    for (const auto& heardCall : calls) {
        if (heard.observer && heardCall.observer != *heard.observer) continue;
        switch (heardCall.call.kind) {
            case hostsim::ObserverCall::Kind::parametersChanged:
                // Single changes are counted, not calls: a call with three changes and one with a
                // single change make four. Ids and values stay in order of arrival, and the lists
                // below are compared in that order.
                for (const auto& change : heardCall.call.changes) {
                    ids.push_back(change.id);
                    values.push_back(change.value);
                }
                break;
            case hostsim::ObserverCall::Kind::meterLevels:
                ++meters;
                break;
            case hostsim::ObserverCall::Kind::channelClosed:
                ++closed;
                break;
        }
    }
    const std::string by = heard.observer ? " by " + *heard.observer : "";
    if (heard.changes)
        checker.add("heard changes" + by, static_cast<int>(ids.size()) == *heard.changes, format("%d", *heard.changes),
                    format("%zu", ids.size()));
    if (heard.ids) checker.add("heard ids" + by, ids == *heard.ids, idList(*heard.ids), idList(ids));
    if (heard.values) {
        bool same = values.size() == heard.values->size();
        // `same` starts as the size comparison and guards the loop, so the expected list is never
        // indexed past its end.
        for (std::size_t i = 0; same && i < values.size(); ++i) same = near(values[i], (*heard.values)[i], within);
        checker.add("heard values" + by, same, numberList(*heard.values), numberList(values));
    }
    if (heard.meters)
        checker.add("heard meter calls" + by, meters == *heard.meters, format("%d", *heard.meters),
                    format("%d", meters));
    if (heard.closed)
        checker.add("heard closings" + by, closed == *heard.closed, format("%d", *heard.closed), format("%d", closed));
}

}  // namespace

std::vector<ExpectationLine> check(const Step& step, std::size_t index, const std::optional<AnswerLine>& lastAnswer,
                                   const std::vector<HeardCall>& heard, hostsim::Mixer& mixer) {
    Checker checker(step, index);
    const Expectation& expect = step.expectation;
    checkAnswer(checker, expect, lastAnswer);
    checkHostValue(checker, expect, mixer);
    if (expect.heard) checkHeard(checker, *expect.heard, heard, expect.within);
    return std::move(checker).lines();
}

}  // namespace conduvia_host
