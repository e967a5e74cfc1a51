// `run --report FILE.html`: the run as one self-contained page (no network, no external files)
// with the session's timeline, the parameter table read at the start and the event list.
#pragma once

#include <memory>
#include <string>

#include "reports/report.h"

namespace conduvia_host {

class HtmlReport : public Report {
public:
    // After status(): writes the page to the file opened at creation and closes it; false, with
    // the reason on stderr, when the file could not be written.
    virtual bool write() = 0;
};

// Opens (creates or truncates) the file at a UTF-8 path at once, so that a bad path stops the run before it
// starts: BadFile when it cannot.
std::unique_ptr<HtmlReport> openHtmlReport(const std::string& path);

// A report that hands every event to both, first to `first`. Both outlive it.
std::unique_ptr<Report> makeTeeReport(Report& first, Report& second);

}  // namespace conduvia_host
