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
    failed.scores = {{"dialogue", 0, 45, {{"zero", 0, 41}, {"texts", 0, 4}}},
                     {"quiet", 0, 5},
                     {"bounded", 10, 10}};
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
    // parse() throws on malformed output, and at() throws on an absent key, so either one fails
    // the test without a check of its own.
    const nlohmann::json report = nlohmann::json::parse(written(Format::json));
    EXPECT_EQ(report.at("seconds"), 1.5);
    EXPECT_EQ(report.at("containment"), "a sandbox of its own");
    const auto& finding = report.at("programs")[0].at("findings")[0];
    EXPECT_EQ(finding.at("brief"), "wrong verdict");
    EXPECT_EQ(finding.at("ending"), "exit status 0");
    // Escape and bell are control characters but valid UTF-8, so they must survive the round trip
    // unchanged, with no U+FFFD.
    EXPECT_EQ(finding.at("stderr"), "debug: num = \x1b]0;owned\x07\n");
    EXPECT_EQ(finding.at("runs"), 2);
    EXPECT_EQ(finding.at("hint"), "The number is read as an int");
    EXPECT_EQ(finding.at("input"), "-0.5\n");
    // Not UTF-8: readable with U+FFFD, and every byte in hex.
    EXPECT_EQ(finding.at("actual"), "You entered \xEF\xBF\xBD\x07\r\n");
    // Sixteen bytes: twelve for "You entered " (59 to 20), then e9, 07, 0d and 0a. The lone e9 is
    // what the readable text above loses.
    EXPECT_EQ(finding.at("actual_hex"), "596f7520656e746572656420e9070d0a");
    // The expected text is plain ASCII, so it loses nothing and gets no hex copy.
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
    // The search moves on by one byte, so overlapping matches count too: "aa" is in "aaa" twice.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(JUnitReport, CountsAddUpAndEachFindingIsAFailure)
{
    const std::string xml = written(Format::junit);
    // 4 + 2 testcases, one skipped (counted in its suite only), two checks
    // failed; each suite named by its learner.
    EXPECT_NE(
        xml.find(
            R"(<testsuites name="sign-check-verify" tests="6" failures="2" errors="0" time="1.50">)"),
        std::string::npos)
        << xml;
    EXPECT_EQ(count_of(xml, "<testcase "), 6U);
    EXPECT_EQ(count_of(xml, "<failure "), 2U);
    EXPECT_EQ(count_of(xml, R"(<property name="containment" value="a sandbox of its own"/>)"), 2U);
    EXPECT_NE(xml.find(R"(<testsuite name="good" tests="2" failures="0" errors="0" skipped="0")"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find(R"(<property name="program" value="./good"/>)"), std::string::npos) << xml;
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
    // No score is set for this report, and its CSV row must show 0 out of 20.
    unbuilt.max_score = 20;
    unbuilt.compile_errors = "sign.cpp:9:17: error: 'number' was not declared, \"here\"\n"
                             "    9 |     std::cin >> number;\n";
    unbuilt.findings = {make(compile_check, "does not compile", "It does not compile.")};
    checked.reports.push_back(unbuilt);
    // A copy, not a reference: the push_back below may move the vector's elements.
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
    // Four reports give four rows after the header, each ended by CRLF. The feedback skips the
    // compiler's "In function" line for the one with the warning, and takes only the first line of
    // the compile error. That line holds a comma and quotes, so its field is quoted and its quotes
    // doubled. The apostrophe before "=" makes a spreadsheet take the name as text.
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
    EXPECT_NE(xml.find(R"(tests="9" failures="3" errors="0" time="1.50")"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find(R"(<testcase classname="ken" name="compile")"), std::string::npos) << xml;
    EXPECT_NE(xml.find("type=\"does not compile\">sign.cpp:9:17: error: &#39;number&#39;"),
              std::string::npos)
        << xml;
}

// The class page: lowest scores first (those who did not pass, then those
// who did), each check's points as the scores give them, the findings and
// the compiler's warnings below the rows that link to them, a histogram of
// every learner, and when, by which version, with which options, escaped.
TEST(HtmlReport, LowestFirstWithPointsWarningsHistogramAndTheRun)
{
    Checked checked = with_the_unbuilt();
    checked.date = "2025-01-02 03:04 UTC";
    checked.version = "1.2.3";
    checked.options = "--cxx='g++ <x>'";
    const std::string page = written(Format::html, checked);
    const auto row = [&page](const std::string& program) {
        return page.find("<th scope='row' title='" + program + "'>");
    };
    EXPECT_LT(row("class/ken"), row("./a\\x1B[31mb"));
    EXPECT_LT(row("./a\\x1B[31mb"), row("./good"));
    EXPECT_NE(page.find("<tr id='l2'><th scope='row' title='./a\\x1B[31mb'>"), std::string::npos)
        << page;
    for (const char* header :
         {"dialogue<span class='points'>45 pts</span>", "quiet<span class='points'>5 pts</span>",
          "bounded<span class='points'>10 pts</span>",
          "terminal<span class='points'>left out</span>"}) {
        EXPECT_NE(page.find(header), std::string::npos) << header;
    }
    // The failed cells and the warnings link to their parts of the row below.
    for (const char* link : {"l2-1", "l2-2", "l2-warnings", "l1-errors"}) {
        SCOPED_TRACE(link);
        const std::size_t part = page.find(std::string("<div id='") + link + "'>");
        EXPECT_NE(part, std::string::npos);
        EXPECT_LT(page.find(std::string("<a href='#") + link + "'>"), part);
    }
    // The dialogue's groups: their points above the table and in its
    // column's title, and those a learner lost with the findings.
    EXPECT_NE(page.find("<div id='l2-1'><h2>dialogue <span class='label'>0 of 45 points; lost: "
                        "zero 41, texts 4</span>"),
              std::string::npos);
    EXPECT_NE(page.find("<p class='groups'>dialogue's 45 pts by group: zero 41, texts 4.</p>"),
              std::string::npos);
    EXPECT_NE(page.find("; its points by group: zero 41, texts 4'>dialogue<span"),
              std::string::npos);
    EXPECT_NE(page.find("a.cpp:7:9: warning: unused"), std::string::npos);
    EXPECT_NE(page.find("<summary>\u2717 dialogue: wrong verdict; quiet: wrong verdict; compiler "
                        "warnings</summary>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<title>Scores (% of the maximum): 1 at 0\u20139, 1 at 40\u201349, 1 at "
                        "60\u201369, 1 at 100</title>"),
              std::string::npos);
    EXPECT_NE(page.find("Checked on 2025-01-02 03:04 UTC by sign-check-verify 1.2.3 with "
                        "<code>--cxx=&#39;g++ &lt;x&gt;&#39;</code>."),
              std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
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

// EXPECT, not ASSERT, so one run shows every field that differs. A field added to Finding needs a
// line here to be covered.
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
            ASSERT_EQ(read[i].scores[k].parts.size(), was.scores[k].parts.size());
            for (std::size_t g = 0; g < was.scores[k].parts.size(); ++g) {
                EXPECT_EQ(read[i].scores[k].parts[g].check, was.scores[k].parts[g].check);
                EXPECT_DOUBLE_EQ(read[i].scores[k].parts[g].points, was.scores[k].parts[g].points);
            }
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

// Names a learner's folder may have, each with what a reader would do with
// it raw: a line end that breaks a row, a character XML cannot hold, a
// Markdown link, a override that shows "exe.txt" as "txt.exe", a formula.
struct HostileName {
    const char* why;
    std::string name;
};

const std::vector<HostileName> hostile_names = {
    {"tab", "tab\there"},
    {"line end", "new\nline"},
    {"not XML", "bad\xEF\xBF\xBE\xEF\xBF\xBF"
                "char"},
    {"a link", "[click](javascript:alert(1))"},
    // NOLINTNEXTLINE(misc-misleading-bidirectional): an override left open is the case
    {"reversed", "evil\xE2\x80\xAEtxt.exe"},
    {"isolated", "a\xE2\x81\xA6\x62\xE2\x81\xA9"},
    {"a formula after a blank", " =1+1"},
    {"a sign", "-2+3"},
    {"markup", "<b>&\"'"},
    {"a CSV field", "a,b\"c"},
    {"not UTF-8", "caf\xE9"},
    {"a directive", "x # SKIP \\"},
    {"a terminal's", "\x1b[31mred"},
};

// Every name a failing learner and, with an error line that holds it, one
// that does not compile.
Checked hostile_class()
{
    Checked checked;
    checked.containment = "a sandbox of its own";
    for (const HostileName& hostile : hostile_names) {
        Report failed;
        failed.program = "class/" + hostile.name;
        failed.student = hostile.name;
        failed.result = Result::fail;
        failed.score = 55;
        failed.checks_run = {"dialogue", "quiet"};
        failed.scores = {{"dialogue", 0, 45}, {"quiet", 55, 55}};
        Finding finding = make("dialogue", "wrong verdict", "It answers " + hostile.name + ".");
        finding.actual = hostile.name + "\n";
        finding.ending = "exit status 0";
        failed.findings = {finding};
        checked.reports.push_back(failed);
        Report unbuilt;
        unbuilt.program = "other/" + hostile.name;
        unbuilt.student = hostile.name + " (2)";
        unbuilt.shared_name = hostile.name;
        unbuilt.result = Result::does_not_compile;
        unbuilt.compile_errors = "main.cpp:1:1: error: " + hostile.name + "\n";
        unbuilt.findings = {make(compile_check, "does not compile", "It does not compile.")};
        checked.reports.push_back(unbuilt);
    }
    return checked;
}

// What no reader but a program's own should get raw: a byte that is not
// UTF-8, a control character but the line ends and tabs that a format
// keeps, what reorders a line, what XML cannot hold.
void expect_nothing_raw(const std::string& text, const std::string& what)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto [point, length] = code_point_at(text, i);
        ASSERT_NE(length, 0U) << what << ": not UTF-8 at " << i;
        EXPECT_FALSE(point < 0x20 && point != '\n' && point != '\r' && point != '\t')
            << what << ": control " << point << " at " << i;
        EXPECT_FALSE(point >= 0x7F && point <= 0x9F) << what << ": control at " << i;
        EXPECT_FALSE(reorders_text(point)) << what << ": U+" << std::hex << point << " at " << i;
        EXPECT_FALSE(point == 0xFFFE || point == 0xFFFF) << what << ": not XML at " << i;
        i += length;
    }
}

// Every format but JSON, which is data and keeps each name as it is (every
// byte of it read back), and each learner's feedback files.
TEST(HostileNames, NeverRawInAnyFormat)
{
    const Checked checked = hostile_class();
    for (const Reporter& reporter : reporters()) {
        std::ostringstream out;
        reporter.write(out, checked, false);
        if (reporter.format != Format::json) {
            expect_nothing_raw(out.str(), reporter.name);
            continue;
        }
        std::istringstream in(out.str());
        const std::vector<Report> read = read_json_report(in, "json");
        ASSERT_EQ(read.size(), checked.reports.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].student, checked.reports[i].student);
            EXPECT_EQ(read[i].shared_name, checked.reports[i].shared_name);
        }
    }
    for (const Report& report : checked.reports) {
        expect_nothing_raw(feedback_markdown(report, Show::full), report.student + ".md");
        expect_nothing_raw(feedback_html(report, Show::full), report.student + ".html");
    }
}

// Each name escaped as its reader reads it, byte for byte.
TEST(HostileNames, EscapedForEachReader)
{
    Checked checked = hostile_class();
    const auto format = [&checked](Format f) {
        std::ostringstream out;
        write_report(out, checked, f, false);
        return out.str();
    };
    const auto has = [](const std::string& text, const std::string& piece) {
        return text.find(piece) != std::string::npos;
    };
    const std::string text = format(Format::text);
    EXPECT_TRUE(has(text, "\nevil\\u202Etxt.exe                 FAIL   55/100  wrong verdict"))
        << text;
    EXPECT_TRUE(has(text, "\n\nname: another learner's work is also named tab\\there: this is "
                          "other/tab\\there, reported as tab\\there (2)\nname: "))
        << text;
    const std::string xml = format(Format::junit);
    EXPECT_TRUE(has(xml, "  <testsuite name=\"new&#10;line\" tests=\"2\" failures=\"1\" "
                         "errors=\"0\" skipped=\"0\" time=\"0.00\">\n"))
        << xml;
    EXPECT_TRUE(has(xml, "<testcase classname=\"bad\\uFFFE\\uFFFFchar (2)\" name=\"compile\" "
                         "time=\"0.00\">\n      <failure message=\"It does not compile.\" "
                         "type=\"does not compile\">main.cpp:1:1: error: "
                         "bad\\uFFFE\\uFFFFchar\n</failure>"))
        << xml;
    EXPECT_TRUE(has(xml, "<property name=\"program\" value=\"other/&lt;b&gt;&amp;&quot;&#39;\"/>"))
        << xml;
    const std::string tap = format(Format::tap);
    EXPECT_TRUE(has(tap, "\nnot ok 34 - x \\# SKIP \\\\: dialogue\n")) << tap;
    EXPECT_TRUE(has(tap, "\nnot ok 36 - x \\# SKIP \\\\ (2): does not compile\n")) << tap;
    EXPECT_TRUE(has(tap, "\n  message: \"It answers evil\\u202Etxt.exe.\"\n")) << tap;
    EXPECT_TRUE(has(tap, "\n# name: another learner's work is also named caf\\xE9: this is "
                         "other/caf\\xE9, reported as caf\\xE9 (2)\n"))
        << tap;
    const std::string md = feedback_markdown(checked.reports[6], Show::full);
    EXPECT_EQ(md.substr(0, md.find("- dialogue")),
              "# \\[click\\]\\(javascript:alert\\(1\\)\\)\n\n**Score: 55 out of 100**\n\n")
        << md;
    const std::string other = feedback_markdown(checked.reports[7], Show::full);
    EXPECT_EQ(other.substr(0, other.find("**")),
              "# \\[click\\]\\(javascript:alert\\(1\\)\\) \\(2\\)\n\nAnother learner's work is "
              "also named \\[click\\]\\(javascript:alert\\(1\\)\\): this is "
              "other/\\[click\\]\\(javascript:alert\\(1\\)\\), reported as "
              "\\[click\\]\\(javascript:alert\\(1\\)\\) \\(2\\).\n\n")
        << other;
    EXPECT_TRUE(has(feedback_html(checked.reports[9], Show::full),
                    "<h1>evil\\u202Etxt.exe (2)</h1>\n<p>Another learner&#39;s work is also named "
                    "evil\\u202Etxt.exe: this is other/evil\\u202Etxt.exe, reported as "
                    "evil\\u202Etxt.exe (2).</p>\n"));
    // A gradebook's rows: the names as they are, quoted where RFC 4180 asks,
    // never a formula; the feedback one line.
    checked.reports = {checked.reports[0], checked.reports[2], checked.reports[12],
                       checked.reports[14], checked.reports[19]};
    EXPECT_EQ(format(Format::csv),
              "student,score,max_score,result,feedback\r\n"
              "tab\there,55,100,fail,wrong verdict\r\n"
              "\"new\nline\",55,100,fail,wrong verdict\r\n"
              "' =1+1,55,100,fail,wrong verdict\r\n"
              "'-2+3,55,100,fail,wrong verdict\r\n"
              "\"a,b\"\"c (2)\",0,100,does_not_compile,\"another learner's work is also named "
              "a,b\"\"c: this is other/a,b\"\"c, reported as a,b\"\"c (2); does not compile: "
              "main.cpp:1:1: error: a,b\"\"c\"\r\n");
}

} // namespace
} // namespace sign_check::verify
