// The whole of what was found, as JSON, and such a report read back
// (--only-failed carries over the reports of the learners who passed).

#include "reporters/parts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

namespace sign_check::verify {
namespace {

// What is known of each run's time, and whether a text is UTF-8, in JSON:
// a text that is not UTF-8 is given with each stray byte as U+FFFD, and
// whole as hex beside it (name_hex), so that no byte is lost.
void put_text(nlohmann::ordered_json& object, const std::string& name, std::string_view text)
{
    if (valid_utf8(text)) {
        object[name] = std::string(text);
        return;
    }
    std::string readable;
    std::string hex;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_length(text, i);
        readable += length == 0 ? "\xEF\xBF\xBD" : std::string(text.substr(i, length));
        i += length == 0 ? 1 : length;
    }
    for (const char c : text) {
        std::array<char, 4> buf{};
        static_cast<void>(std::snprintf(buf.data(), buf.size(), "%02x",
                                        static_cast<unsigned>(static_cast<unsigned char>(c))));
        hex += buf.data();
    }
    object[name] = readable;
    object[name + "_hex"] = hex;
}

void put_optional(nlohmann::ordered_json& object, const std::string& name,
                  const std::optional<std::string>& text)
{
    if (text) {
        put_text(object, name, *text);
    } else {
        object[name] = nullptr;
    }
}

double rounded(double seconds)
{
    return std::round(seconds * 1000) / 1000;
}

// A text as put_text wrote it: whole from its hex when it has one.
std::string text_at(const nlohmann::json& object, const std::string& name)
{
    const auto hex = object.find(name + "_hex");
    if (hex == object.end()) {
        return object.at(name).get<std::string>();
    }
    const std::string digits = hex->get<std::string>();
    std::string bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

std::optional<std::string> optional_at(const nlohmann::json& object, const std::string& name)
{
    if (object.at(name).is_null()) {
        return std::nullopt;
    }
    return text_at(object, name);
}

Result result_named(const std::string& name)
{
    // A vector: an array's iterator is a bare pointer in some libraries and a
    // class in others, which clang-tidy would have spelt two ways.
    const std::vector<Result> all = {Result::pass, Result::fail, Result::does_not_compile,
                                     Result::error};
    const auto found = std::find_if(all.begin(), all.end(),
                                    [&name](Result result) { return name == result_name(result); });
    if (found == all.end()) {
        throw std::invalid_argument("no result called '" + name + "'");
    }
    return *found;
}

// A check's or a group's points, as the report keeps them.
// A check's score or one of its groups': the same three fields.
template <typename Score> nlohmann::ordered_json score_json(const Score& scored)
{
    return {{"check", scored.check}, {"points", scored.points}, {"max_points", scored.max_points}};
}

template <typename Score> Score score_from(const nlohmann::json& one)
{
    Score score;
    score.check = one.at("check").get<std::string>();
    score.points = one.at("points").get<double>();
    score.max_points = one.at("max_points").get<double>();
    return score;
}

Report report_from(const nlohmann::json& entry)
{
    Report report;
    report.student = text_at(entry, "student");
    report.program = text_at(entry, "program");
    if (entry.contains("shared_name")) {
        report.shared_name = text_at(entry, "shared_name");
    }
    if (entry.contains("carried_from")) {
        report.carried_from = text_at(entry, "carried_from");
    }
    report.result = result_named(entry.at("result").get<std::string>());
    report.score = entry.at("score").get<double>();
    report.max_score = entry.at("max_score").get<double>();
    report.seconds = entry.at("seconds").get<double>();
    report.runs_made = entry.at("runs").get<std::size_t>();
    report.checks_run = entry.at("checks_run").get<std::vector<std::string>>();
    report.skipped = entry.at("skipped").get<std::vector<std::string>>();
    for (const nlohmann::json& one : entry.at("findings")) {
        Finding finding;
        finding.check = one.at("check").get<std::string>();
        finding.brief = text_at(one, "brief");
        finding.message = text_at(one, "message");
        finding.input = optional_at(one, "input");
        finding.expected = optional_at(one, "expected");
        finding.actual = optional_at(one, "actual");
        finding.ending = text_at(one, "ending");
        finding.err = text_at(one, "stderr");
        finding.runs = one.at("runs").get<std::size_t>();
        finding.hint = optional_at(one, "hint").value_or("");
        if (const auto groups = one.find("groups"); groups != one.end()) {
            finding.groups = groups->get<std::vector<std::string>>();
        }
        report.findings.push_back(std::move(finding));
    }
    for (const nlohmann::json& one : entry.at("scores")) {
        report.scores.push_back(score_from<CheckScore>(one));
        if (const auto parts = one.find("parts"); parts != one.end()) {
            std::transform(parts->begin(), parts->end(),
                           std::back_inserter(report.scores.back().parts), score_from<PartScore>);
        }
    }
    report.compile_errors = text_at(entry, "compile_errors");
    report.compile_warnings = text_at(entry, "compile_warnings");
    return report;
}

} // namespace

void write_json(std::ostream& os, const Checked& checked)
{
    using Json = nlohmann::ordered_json;
    Json all;
    all["containment"] = checked.containment;
    all["seconds"] = rounded(checked.seconds);
    all["programs"] = Json::array();
    for (const Report& report : checked.reports) {
        Json entry;
        put_text(entry, "student", report.student);
        put_text(entry, "program", report.program);
        if (!report.shared_name.empty()) {
            put_text(entry, "shared_name", report.shared_name);
        }
        if (!report.carried_from.empty()) {
            put_text(entry, "carried_from", report.carried_from);
        }
        entry["result"] = result_name(report.result);
        entry["score"] = report.score;
        entry["max_score"] = report.max_score;
        entry["faults"] = report.findings.size();
        put_text(entry, "summary", summary(report));
        entry["seconds"] = rounded(report.seconds);
        entry["runs"] = report.runs_made;
        entry["checks_run"] = report.checks_run;
        entry["skipped"] = report.skipped;
        entry["findings"] = Json::array();
        for (const Finding& finding : report.findings) {
            Json one;
            one["check"] = finding.check;
            put_text(one, "brief", finding.brief);
            put_text(one, "message", finding.message);
            put_optional(one, "input", finding.input);
            put_optional(one, "expected", finding.expected);
            put_optional(one, "actual", finding.actual);
            put_text(one, "ending", finding.ending);
            put_text(one, "stderr", finding.err);
            one["runs"] = finding.runs;
            if (finding.hint.empty()) {
                one["hint"] = nullptr;
            } else {
                put_text(one, "hint", finding.hint);
            }
            one["groups"] = finding.groups;
            entry["findings"].push_back(std::move(one));
        }
        entry["scores"] = Json::array();
        for (const CheckScore& check : report.scores) {
            Json one = score_json(check);
            if (!check.parts.empty()) {
                one["parts"] = Json::array();
                for (const PartScore& part : check.parts) {
                    one["parts"].push_back(score_json(part));
                }
            }
            entry["scores"].push_back(std::move(one));
        }
        put_text(entry, "compile_errors", report.compile_errors);
        put_text(entry, "compile_warnings", report.compile_warnings);
        all["programs"].push_back(std::move(entry));
    }
    os << all.dump(2) << '\n';
}

std::vector<Report> read_json_report(std::istream& in, const std::string& name)
{
    try {
        const nlohmann::json all = nlohmann::json::parse(in);
        const nlohmann::json& programs = all.at("programs");
        std::vector<Report> reports;
        std::transform(programs.begin(), programs.end(), std::back_inserter(reports), report_from);
        return reports;
    } catch (const std::exception& error) {
        throw std::runtime_error(name + ": not a report of sign-check-verify --format=json (" +
                                 error.what() + ")");
    }
}

} // namespace sign_check::verify
