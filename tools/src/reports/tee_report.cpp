// One report's events handed on to two, so that the HTML page is written beside the normal output.
#include "reports/html_report.h"

namespace conduvia_host {

namespace {

// Every override does nothing but pass its arguments to both(), so the two reports see the same
// events in the same order. Neither report is owned, so both must outlive this object. An override
// missing here would keep its event from both.
class TeeReport final : public Report {
public:
    TeeReport(Report& first, Report& second) : first_(first), second_(second) {}

    void begin(const RunHeader& header) override { both(&Report::begin, header); }
    void section(const std::string& title) override { both(&Report::section, title); }
    void call(const std::string& what, const std::string& result) override { both(&Report::call, what, result); }
    void mixer(const BuiltMixer& mixer) override { both(&Report::mixer, mixer); }
    void channel(const std::string& name, uint32 tag, bool identityMatches) override {
        both(&Report::channel, name, tag, identityMatches);
    }
    void parameter(const ParameterLine& line) override { both(&Report::parameter, line); }
    void derived(const DerivedLine& line) override { both(&Report::derived, line); }
    void step(uint32 at, std::size_t index, const Step& step) override { both(&Report::step, at, index, step); }
    void answer(const AnswerLine& line) override { both(&Report::answer, line); }
    void change(const ChangeLine& line) override { both(&Report::change, line); }
    void meter(const MeterLine& line) override { both(&Report::meter, line); }
    void closed(const ClosedLine& line) override { both(&Report::closed, line); }
    void trace(const TraceLine& line) override { both(&Report::trace, line); }
    void expectation(const ExpectationLine& line) override { both(&Report::expectation, line); }
    void note(uint32 at, const std::string& text) override { both(&Report::note, at, text); }
    void accounting(const std::vector<std::string>& leftovers) override { both(&Report::accounting, leftovers); }
    void status(const StatusLine& line) override { both(&Report::status, line); }

private:
    // The pointer to member still dispatches virtually, so naming &Report::step runs the step() of
    // each target's own class. The arguments stay const references because they are used twice:
    // forwarding them as rvalues could let the first report empty what the second still has to
    // read. The first report finishes its call before the second starts.
    template <typename Member, typename... Arguments>
    void both(Member member, const Arguments&... arguments) {
        (first_.*member)(arguments...);
        (second_.*member)(arguments...);
    }

    Report& first_;
    Report& second_;
};

}  // namespace

// The result only refers to the two reports, so it has to be destroyed before either of them.
std::unique_ptr<Report> makeTeeReport(Report& first, Report& second) {
    return std::make_unique<TeeReport>(first, second);
}

}  // namespace conduvia_host
