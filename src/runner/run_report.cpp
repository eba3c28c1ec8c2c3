#include "run_report.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace sign_check {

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

std::string cannot_run_message(const std::string& exe, int error)
{
    const std::string interpreter = missing_interpreter(exe, error);
    if (!interpreter.empty()) {
        return "cannot run " + exe + ": its interpreter " + interpreter + " is not there\n";
    }
    if (error == 0) {
        return "cannot run " + exe + ": it could not be started\n";
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc's and musl's are thread-safe for known errors
    return "cannot run " + exe + ": " + std::strerror(error) + "\n";
}

} // namespace sign_check
