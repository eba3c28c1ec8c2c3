// JUnit XML, as CI systems read it: a suite for each learner, a testcase
// for each check.

#include "reporters/parts.hpp"

#include "html.hpp"

#include <algorithm>

namespace sign_check::verify {
namespace {

// Text for XML 1.0, which has no way to write most control characters nor
// U+FFFE and U+FFFF, in UTF-8: those, and other bytes, as escapes (\x1B).
std::string xml_text(std::string_view raw)
{
    return markup_escape(escaped_text(raw, "\n\t"));
}

std::string failure_text(const Finding& finding)
{
    std::string text = finding.message + "\n";
    if (finding.input) {
        text += "input:    " + show_bytes(*finding.input, *finding.input).line + "\n";
    }
    if (finding.expected) {
        text += "expected: " + show_bytes(*finding.expected, *finding.expected).line + "\n";
    }
    if (finding.actual) {
        text += "actual:   " + show_bytes(*finding.actual, *finding.actual).line + "\n";
    }
    if (!finding.ending.empty()) {
        text += "ended:    " + finding.ending + "\n";
    }
    if (!finding.err.empty()) {
        text += "stderr:   " + error_lines(finding.err, std::string(10, ' ')) + "\n";
    }
    if (finding.runs > 1) {
        text += "runs:     " + std::to_string(finding.runs) + "\n";
    }
    if (!finding.hint.empty()) {
        text += "hint:     " + finding.hint + "\n";
    }
    return text;
}

std::size_t failed_checks(const Report& report)
{
    return static_cast<std::size_t>(std::count_if(
        report.checks_run.begin(), report.checks_run.end(), [&report](const std::string& check) {
            return std::any_of(report.findings.begin(), report.findings.end(),
                               [&check](const Finding& f) { return f.check == check; });
        }));
}

// An attribute's value: its line ends and tabs as references, which a reader
// keeps (it reads a raw one as a blank).
std::string attribute(const std::string& name, const std::string& value)
{
    std::string text;
    for (const char c : xml_text(value)) {
        text += c == '\n' ? "&#10;" : c == '\t' ? "&#9;" : std::string(1, c);
    }
    return " " + name + "=\"" + text + "\"";
}

// Each check a testcase, its time that of the runs made for it; one
// <failure> for each of its findings.
// A submission that failed before any check ran (it does not compile, or
// has nothing to check): one testcase, its one finding's, failed.
bool failed_unrun(const Report& report)
{
    return report.result != Result::error && report.checks_run.empty() && !report.findings.empty();
}

// A suite for each learner, named as the learner is; its properties say how
// the runs were contained, where the work is and, where another learner's
// has the same name, how the two are told apart.
void write_suite(std::ostream& os, const Report& report, const std::string& containment)
{
    const std::string name = report.student.empty() ? report.program : report.student;
    const auto property = [](const char* key, const std::string& value) {
        return "      <property" + attribute("name", key) + attribute("value", value) + "/>\n";
    };
    std::string properties = "    <properties>\n" + property("containment", containment) +
                             property("program", report.program);
    if (!report.shared_name.empty()) {
        properties += property("name", name_note(report));
    }
    if (!report.carried_from.empty()) {
        properties += property("carried_over", carried_note(report));
    }
    properties += "    </properties>\n";
    const std::string time = attribute("time", seconds_text(report.seconds));
    if (failed_unrun(report)) {
        const Finding& finding = report.findings.front();
        os << "  <testsuite" << attribute("name", name)
           << R"( tests="1" failures="1" errors="0" skipped="0")" << time << ">\n"
           << properties << "    <testcase" << attribute("classname", name)
           << attribute("name", finding.check) << time << ">\n      <failure"
           << attribute("message", finding.message) << attribute("type", finding.brief) << ">"
           << xml_text(report.compile_errors.empty() ? failure_text(finding)
                                                     : report.compile_errors)
           << "</failure>\n    </testcase>\n  </testsuite>\n";
        return;
    }
    if (report.result == Result::error) {
        os << "  <testsuite" << attribute("name", name)
           << R"( tests="1" failures="0" errors="1" skipped="0")" << time << ">\n"
           << properties << "    <testcase" << attribute("classname", name) << R"( name="run")"
           << time << ">"
           << "\n      <error" << attribute("message", report.findings.front().message)
           << attribute("type", report.findings.front().brief)
           << "/>\n    </testcase>\n  </testsuite>\n";
        return;
    }
    os << "  <testsuite" << attribute("name", name)
       << attribute("tests", std::to_string(report.checks_run.size() + report.skipped.size()))
       << attribute("failures", std::to_string(failed_checks(report))) << R"( errors="0")"
       << attribute("skipped", std::to_string(report.skipped.size())) << time << ">\n"
       << properties;
    for (const std::string& check : report.checks_run) {
        const auto spent = report.check_seconds.find(check);
        os << "    <testcase" << attribute("classname", name) << attribute("name", check)
           << attribute("time",
                        seconds_text(spent == report.check_seconds.end() ? 0.0 : spent->second));
        std::string failures;
        for (const Finding& finding : report.findings) {
            if (finding.check == check) {
                failures += "      <failure" + attribute("message", finding.message) +
                            attribute("type", finding.brief) + ">" +
                            xml_text(failure_text(finding)) + "</failure>\n";
            }
        }
        if (failures.empty()) {
            os << "/>\n";
        } else {
            os << ">\n" << failures << "    </testcase>\n";
        }
    }
    for (const std::string& check : report.skipped) {
        os << "    <testcase" << attribute("classname", name) << attribute("name", check)
           << R"( time="0">)"
           << "\n      <skipped message=\"left out by --skip\"/>\n    </testcase>\n";
    }
    os << "  </testsuite>\n";
}

} // namespace

// The counts are the sums of the suites' (skipped ones are counted in each
// suite only: the common schema has no such count for the whole); the time
// is the whole check's.
void write_junit(std::ostream& os, const Checked& checked)
{
    const std::vector<Report>& reports = checked.reports;
    std::size_t tests = 0;
    std::size_t failures = 0;
    std::size_t errors = 0;
    for (const Report& report : reports) {
        const bool error = report.result == Result::error;
        tests += error ? 1 : report.checks_run.size() + report.skipped.size();
        errors += error ? 1 : 0;
        failures += failed_checks(report);
        tests += failed_unrun(report) ? 1U : 0U;
        failures += failed_unrun(report) ? 1U : 0U;
    }
    os << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       << "<testsuites" << attribute("name", "sign-check-verify")
       << attribute("tests", std::to_string(tests))
       << attribute("failures", std::to_string(failures))
       << attribute("errors", std::to_string(errors))
       << attribute("time", seconds_text(checked.seconds)) << ">\n";
    for (const Report& report : reports) {
        write_suite(os, report, checked.containment);
    }
    os << "</testsuites>\n";
}

} // namespace sign_check::verify
