// The reports, written from made-up findings: every field of every finding
// in each format, bytes that are not UTF-8 kept, nothing raw from a program
// on the teacher's terminal, and JUnit's counts adding up.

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
    failed.result = Result::fail;
    failed.findings = {finding, finding};
    failed.findings[1].check = "quiet";
    failed.checks_run = {"dialogue", "quiet", "bounded"};
    failed.skipped = {"terminal"};
    failed.check_seconds = {{"dialogue", 0.25}, {"quiet", 0.5}};
    Report passed;
    passed.program = "./good";
    passed.checks_run = {"dialogue", "quiet"};
    Checked checked;
    checked.reports = {failed, passed};
    checked.seconds = 1.5;
    checked.containment = "a sandbox of its own";
    return checked;
}

std::string written(Format format)
{
    std::ostringstream out;
    write_report(out, made_up(), format, false);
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

TEST(CsvReport, OneLinePerProgram)
{
    const std::string csv = written(Format::csv);
    EXPECT_EQ(csv, "program,result,faults,summary,seconds,containment\r\n"
                   "./a\x1b[31mb,fail,2,wrong verdict,0.00,a sandbox of its own\r\n"
                   "./good,pass,0,,0.00,a sandbox of its own\r\n");
}

} // namespace
} // namespace sign_check::verify
