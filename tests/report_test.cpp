// The reports, written from made-up findings: every field of every finding
// in each format, bytes that are not UTF-8 kept, nothing raw from a program
// on the teacher's terminal, and JUnit's counts adding up.

#include "check.hpp"
#include "feedback.hpp"
#include "report.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace sign_check::verify {
namespace {

// A program with a name and output that a terminal would act on.
Checked made_up()
{
    Finding finding;
    finding.check = "dialogue";
    finding.brief = "wrong verdict";
    finding.message = "It answers wrongly; it left caf\xE9.txt\x1b[2J";
    finding.input = "-0.5\n";
    finding.expected = "You entered zero\n";
    finding.actual = "You entered \xE9\x07\r\n";
    finding.ending = "exit status 0";
    finding.err = "debug: num = \x1b]0;owned\x07\n";
    finding.runs = 2;
    finding.hint = "The number is read as an int";
    Report failed;
    failed.program = "./a\x1b[31mb";
    failed.student = "a\x1b[31mb";
    failed.score = 40;
    failed.scores = {{"dialogue", 0, 45}, {"quiet", 0, 5}, {"bounded", 10, 10}};
    failed.compile_warnings = "a.cpp: In function 'int main()':\na.cpp:7:9: warning: unused\n";
    failed.result = Result::fail;
    failed.findings = {finding, finding};
    failed.findings[1].check = "quiet";
    failed.checks_run = {"dialogue", "quiet", "bounded"};
    failed.skipped = {"terminal"};
    failed.check_seconds = {{"dialogue", 0.25}, {"quiet", 0.5}};
    Report passed;
    passed.program = "./good";
    passed.student = "good";
    passed.score = 100;
    passed.checks_run = {"dialogue", "quiet"};
    Checked checked;
    checked.reports = {failed, passed};
    checked.seconds = 1.5;
    checked.containment = "a sandbox of its own";
    return checked;
}

std::string written(Format format, const Checked& checked = made_up())
{
    std::ostringstream out;
    write_report(out, checked, format, false);
    return out.str();
}

TEST(JsonReport, CarriesEveryFieldAndEveryByte)
{
    const nlohmann::json report = nlohmann::json::parse(written(Format::json));
    EXPECT_EQ(report.at("seconds"), 1.5);
    EXPECT_EQ(report.at("containment"), "a sandbox of its own");
    const auto& finding = report.at("programs")[0].at("findings")[0];
    EXPECT_EQ(finding.at("brief"), "wrong verdict");
    EXPECT_EQ(finding.at("ending"), "exit status 0");
    EXPECT_EQ(finding.at("stderr"), "debug: num = \x1b]0;owned\x07\n");
    EXPECT_EQ(finding.at("runs"), 2);
    EXPECT_EQ(finding.at("hint"), "The number is read as an int");
    EXPECT_EQ(finding.at("input"), "-0.5\n");
    // Not UTF-8: readable with U+FFFD, and every byte in hex.
    EXPECT_EQ(finding.at("actual"), "You entered \xEF\xBF\xBD\x07\r\n");
    EXPECT_EQ(finding.at("actual_hex"), "596f7520656e746572656420e9070d0a");
    EXPECT_FALSE(finding.contains("expected_hex"));
    EXPECT_EQ(report.at("programs")[0].at("skipped"), nlohmann::json({"terminal"}));
}

TEST(TextReport, EscapesEveryByteFromAProgram)
{
    const std::string text = written(Format::text);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 || c == '\n') << "raw byte " << static_cast<int>(byte);
    }
    EXPECT_NE(text.find("./a\\x1B[31mb"), std::string::npos) << text;
    EXPECT_NE(text.find("caf\\xE9.txt\\x1B[2J"), std::string::npos) << text;
    EXPECT_NE(text.find("hint:     The number is read as an int"), std::string::npos) << text;
    EXPECT_NE(text.find("(2 runs)"), std::string::npos) << text;
}

TEST(TextReport, SaysFirstHowTheRunsWereContained)
{
    EXPECT_EQ(written(Format::text).rfind("runs contained: a sandbox of its own\n\n", 0), 0U);
}

std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(JUnitReport, CountsAddUpAndEachFindingIsAFailure)
{
    const std::string xml = written(Format::junit);
    // 4 + 2 testcases, one skipped, two checks failed.
    EXPECT_NE(
        xml.find(
            R"(<testsuites name="sign-check-verify" tests="6" failures="2" errors="0" skipped="1" time="1.50">)"),
        std::string::npos)
        << xml;
    EXPECT_EQ(count_of(xml, "<testcase "), 6U);
    EXPECT_EQ(count_of(xml, "<failure "), 2U);
    EXPECT_EQ(count_of(xml, R"(<property name="containment" value="a sandbox of its own"/>)"), 2U);
    EXPECT_NE(xml.find(R"(name="dialogue" time="0.25">)"), std::string::npos) << xml;
    EXPECT_NE(xml.find("runs:     2"), std::string::npos) << xml;
    EXPECT_NE(xml.find("hint:     The number is read as an int"), std::string::npos) << xml;
    // No byte that XML 1.0 or UTF-8 cannot carry.
    EXPECT_EQ(xml.find('\x1b'), std::string::npos);
    EXPECT_EQ(xml.find('\xE9'), std::string::npos);
}

// A submission that does not compile, and one whose name a spreadsheet
// would take for a formula.
Checked with_the_unbuilt()
{
    Checked checked = made_up();
    Report unbuilt;
    unbuilt.program = "class/ken";
    unbuilt.student = "ken";
    unbuilt.result = Result::does_not_compile;
    unbuilt.max_score = 20;
    unbuilt.compile_errors = "sign.cpp:9:17: error: 'number' was not declared, \"here\"\n"
                             "    9 |     std::cin >> number;\n";
    unbuilt.findings = {make(compile_check, "does not compile", "It does not compile.")};
    checked.reports.push_back(unbuilt);
    Report formula = checked.reports[1];
    formula.student = "=HYPERLINK(1)";
    formula.score = 66.7;
    checked.reports.push_back(formula);
    return checked;
}

// One row per learner, as a gradebook imports it.
TEST(CsvReport, OneRowPerLearner)
{
    std::ostringstream out;
    write_report(out, with_the_unbuilt(), Format::csv, false);
    EXPECT_EQ(
        out.str(),
        "student,score,max_score,result,feedback\r\n"
        "a\\x1B[31mb,40,100,fail,wrong verdict; note (no points): a.cpp:7:9: warning: unused\r\n"
        "good,100,100,pass,\r\n"
        "ken,0,20,does_not_compile,\"does not compile: sign.cpp:9:17: error: 'number' was "
        "not declared, \"\"here\"\"\"\r\n"
        "'=HYPERLINK(1),66.7,100,pass,\r\n");
}

// A submission that does not compile is a failed testcase, not a suite of
// none: 4 + 2 + 1 + 2 testcases, the two checks failed and the compile.
TEST(JUnitReport, WhatDoesNotCompileFails)
{
    std::ostringstream out;
    write_report(out, with_the_unbuilt(), Format::junit, false);
    const std::string xml = out.str();
    EXPECT_NE(xml.find(R"(tests="9" failures="3" errors="0" skipped="1")"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find(R"(<testcase classname="class/ken" name="compile")"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("type=\"does not compile\">sign.cpp:9:17: error: &#39;number&#39;"),
              std::string::npos)
        << xml;
}

// A crash whose standard error is a traceback of ten lines: the first says
// what it is, the last what went wrong.  One program, as the platforms take.
Checked crashed()
{
    Checked checked = made_up();
    checked.reports.resize(1);
    Finding& finding = checked.reports[0].findings[0];
    finding.err = "Traceback (most recent call last):\n";
    for (int call = 1; call <= 8; ++call) {
        finding.err += "  File \"sign.py\", line " + std::to_string(call) + ", in f\n";
    }
    finding.err += "ValueError: boom\n";
    return checked;
}

// Standard error is shown by its first lines and its last in every format
// that shows a finding's details: the last line of a crash is what a
// learner needs.  Those that show it line by line leave the middle out.
TEST(Reports, ShowTheFirstAndLastLinesOfStandardError)
{
    struct Row {
        const char* name;
        std::string text;
        bool by_lines; // the middle lines left out
    };
    const Checked crash = crashed();
    const Report& report = crash.reports[0];
    const std::vector<Row> rows = {
        {"text", written(Format::text, crash), true},
        {"junit", written(Format::junit, crash), true},
        {"gradescope", written(Format::gradescope, crash), true},
        {"prairielearn", written(Format::prairielearn, crash), true},
        {"html", written(Format::html, crash), true},
        {"json", written(Format::json, crash), false},
        {"tap", written(Format::tap, crash), false},
        {"feedback markdown", feedback_markdown(report, Show::full), true},
        {"feedback html", feedback_html(report, Show::full), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(row.text.find("Traceback"), std::string::npos) << row.text;
        EXPECT_NE(row.text.find("boom"), std::string::npos) << row.text;
        if (row.by_lines) {
            EXPECT_EQ(row.text.find("line·3"), std::string::npos) << row.text;
            EXPECT_EQ(row.text.find("line·6"), std::string::npos) << row.text;
            EXPECT_NE(row.text.find("line·7"), std::string::npos) << row.text;
        } else {
            EXPECT_NE(row.text.find("line 5, in f"), std::string::npos) << row.text;
        }
    }
    // The text report: each line as a quoted line of its own, under the label.
    EXPECT_NE(written(Format::text, crash)
                  .find("     stderr:   \"Traceback·(most·recent·call·last):\\n\"\n"
                        "               \"··File·\\\"sign.py\\\",·line·1,·in·f\\n\"\n"
                        "               \"··File·\\\"sign.py\\\",·line·2,·in·f\\n\"\n"
                        "               ...\n"
                        "               \"··File·\\\"sign.py\\\",·line·7,·in·f\\n\"\n"
                        "               \"··File·\\\"sign.py\\\",·line·8,·in·f\\n\"\n"
                        "               \"ValueError:·boom\\n\"\n"
                        "     hint:"),
              std::string::npos)
        << written(Format::text, crash);
}

void expect_same(const Finding& read, const Finding& written)
{
    EXPECT_EQ(read.check, written.check);
    EXPECT_EQ(read.brief, written.brief);
    EXPECT_EQ(read.message, written.message);
    EXPECT_EQ(read.input, written.input);
    EXPECT_EQ(read.expected, written.expected);
    EXPECT_EQ(read.actual, written.actual);
    EXPECT_EQ(read.ending, written.ending);
    EXPECT_EQ(read.err, written.err);
    EXPECT_EQ(read.runs, written.runs);
    EXPECT_EQ(read.hint, written.hint);
}

// What --only-failed reads back is every report as it was written, each
// byte of each text kept.
TEST(JsonReport, ReadsBackAsWritten)
{
    const Checked checked = with_the_unbuilt();
    std::stringstream json;
    write_report(json, checked, Format::json, false);
    const std::vector<Report> read = read_json_report(json, "earlier.json");
    ASSERT_EQ(read.size(), checked.reports.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        const Report& was = checked.reports[i];
        SCOPED_TRACE(was.student);
        EXPECT_EQ(read[i].student, was.student);
        EXPECT_EQ(read[i].program, was.program);
        EXPECT_EQ(read[i].result, was.result);
        EXPECT_DOUBLE_EQ(read[i].score, was.score);
        EXPECT_DOUBLE_EQ(read[i].max_score, was.max_score);
        EXPECT_EQ(read[i].checks_run, was.checks_run);
        EXPECT_EQ(read[i].skipped, was.skipped);
        EXPECT_EQ(read[i].compile_errors, was.compile_errors);
        EXPECT_EQ(read[i].compile_warnings, was.compile_warnings);
        ASSERT_EQ(read[i].scores.size(), was.scores.size());
        for (std::size_t k = 0; k < was.scores.size(); ++k) {
            EXPECT_EQ(read[i].scores[k].check, was.scores[k].check);
            EXPECT_DOUBLE_EQ(read[i].scores[k].points, was.scores[k].points);
            EXPECT_DOUBLE_EQ(read[i].scores[k].max_points, was.scores[k].max_points);
        }
        ASSERT_EQ(read[i].findings.size(), was.findings.size());
        for (std::size_t k = 0; k < was.findings.size(); ++k) {
            expect_same(read[i].findings[k], was.findings[k]);
        }
    }
    // The old CSV's columns are in the JSON.
    json.clear();
    json.seekg(0);
    const nlohmann::json all = nlohmann::json::parse(json);
    const auto& first = all.at("programs")[0];
    EXPECT_EQ(first.at("faults"), 2);
    EXPECT_EQ(first.at("summary"), "wrong verdict");
    EXPECT_TRUE(first.at("seconds").is_number());
    EXPECT_EQ(all.at("containment"), "a sandbox of its own");
    // Anything else is said, with the file's name.
    for (const char* other : {"", "{}", R"({"programs": [{"student": 1}]})", "[1, 2"}) {
        std::istringstream in(other);
        EXPECT_THROW(
            {
                try {
                    read_json_report(in, "earlier.json");
                } catch (const std::runtime_error& error) {
                    EXPECT_EQ(std::string(error.what()).rfind("earlier.json: ", 0), 0U);
                    throw;
                }
            },
            std::runtime_error)
            << other;
    }
}

} // namespace
} // namespace sign_check::verify
