#include "run_report.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace sign_check {

// Each item ends with a NUL, numbers in decimal, lists after their length.
std::string encode(const RunRequest& request)
{
    std::string bytes;
    const auto item = [&bytes](std::string_view text) {
        bytes.append(text);
        bytes.push_back('\0');
    };
    const auto number = [&item](std::uint64_t value) { item(std::to_string(value)); };
    number(request.terminal ? 1 : 0);
    for (const bool given : request.streams) {
        number(given ? 1 : 0);
    }
    number(request.processes);
    number(request.fresh ? 1 : 0);
    number(request.given_directory ? 1 : 0);
    number(request.limits.size());
    for (const RunRequest::Limit& limit : request.limits) {
        number(static_cast<std::uint64_t>(limit.resource));
        number(limit.soft);
        number(limit.hard);
    }
    item(request.directory);
    item(request.exe);
    item(request.name);
    for (const std::vector<std::string>* list : {&request.argv, &request.env}) {
        number(list->size());
        for (const std::string& text : *list) {
            item(text);
        }
    }
    return bytes;
}

std::optional<RunRequest> decode(std::string_view bytes)
{
    bool ok = true;
    const auto item = [&bytes, &ok]() {
        const std::size_t end = bytes.find('\0');
        if (end == std::string_view::npos) {
            ok = false;
            return std::string();
        }
        std::string text(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
        return text;
    };
    const auto number = [&item, &ok]() -> std::uint64_t {
        const std::string text = item();
        errno = 0;
        const std::uint64_t value = std::strtoull(text.c_str(), nullptr, 10);
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
            errno == ERANGE) {
            ok = false;
            return 0;
        }
        return value;
    };
    // Lists no longer than what is left of the message could hold.
    const auto count = [&number, &bytes, &ok]() {
        const std::uint64_t n = number();
        ok = ok && n <= bytes.size();
        return ok ? static_cast<std::size_t>(n) : 0;
    };
    RunRequest request;
    request.terminal = number() != 0;
    for (bool& given : request.streams) {
        given = number() != 0;
    }
    request.processes = number();
    request.fresh = number() != 0;
    request.given_directory = number() != 0;
    for (std::size_t n = count(); ok && n > 0; --n) {
        RunRequest::Limit limit{};
        limit.resource = static_cast<int>(number());
        limit.soft = number();
        limit.hard = number();
        request.limits.push_back(limit);
    }
    request.directory = item();
    request.exe = item();
    request.name = item();
    for (std::vector<std::string>* list : {&request.argv, &request.env}) {
        for (std::size_t n = count(); ok && n > 0; --n) {
            list->push_back(item());
        }
    }
    if (!ok || !bytes.empty() || request.argv.empty()) {
        return std::nullopt;
    }
    return request;
}

std::string missing_interpreter(const std::string& exe, int error)
{
    // execve() says ENOENT both for a missing file and for a script whose
    // "#!" names a missing interpreter: only the file itself tells them apart.
    if (error != ENOENT) {
        return {};
    }
    std::ifstream file(exe, std::ios::binary);
    std::string line;
    if (!file || !std::getline(file, line) || line.compare(0, 2, "#!") != 0) {
        return {};
    }
    const std::size_t start = line.find_first_not_of(" \t", 2);
    if (start == std::string::npos) {
        return {};
    }
    std::string interpreter = line.substr(start, line.find_first_of(" \t\r", start) - start);
    struct stat info {};
    if (stat(interpreter.c_str(), &info) == 0) {
        return {}; // there after all: something else is missing (its own interpreter, say)
    }
    return interpreter;
}

std::string cannot_run_message(const std::string& exe, int error, const std::string& file)
{
    const std::string interpreter = missing_interpreter(file.empty() ? exe : file, error);
    if (!interpreter.empty()) {
        return "cannot run " + exe + ": its interpreter " + interpreter + " is not there\n";
    }
    if (error == 0) {
        return "cannot run " + exe + ": it could not be started\n";
    }
    return "cannot run " + exe + ": " + error_text(error) + "\n";
}

std::string error_text(int error)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc's and musl's are thread-safe for known errors
    return std::strerror(error);
}

} // namespace sign_check
