#include "run_report.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/socket.h>
#endif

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
    // In "#! /bin/foo -x" the name starts at 3 and the next blank is at 11, which gives the 8
    // characters of "/bin/foo". With no blank after it, substr() stops at the end of the line.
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

// Returned as a string of its own, since a later strerror() call may overwrite the library's
// buffer.
std::string error_text(int error)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc's and musl's are thread-safe for known errors
    return std::strerror(error);
}

bool write_all(int fd, std::string_view bytes) noexcept
{
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

#ifdef __linux__
bool send_message(int socket, std::string_view bytes, const std::vector<int>& passed,
                  int flags) noexcept
{
    if (passed.size() > most_passed) {
        errno = EINVAL;
        return false;
    }
    iovec part{const_cast<char*>(bytes.data()), bytes.size()}; // NOLINT: only read
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(most_passed * sizeof(int))> control{};
    if (!passed.empty()) {
        message.msg_control = control.data();
        message.msg_controllen = CMSG_SPACE(passed.size() * sizeof(int));
        if (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr) {
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(passed.size() * sizeof(int));
            std::memcpy(CMSG_DATA(header), passed.data(), passed.size() * sizeof(int));
        }
    }
    ssize_t sent = 0;
    do {
        sent = sendmsg(socket, &message, MSG_NOSIGNAL | flags);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(bytes.size());
}

// NOLINTNEXTLINE(readability-non-const-parameter): written through the iovec
Message receive_message(int socket, char* bytes, std::size_t room) noexcept
{
    iovec part{bytes, room};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(most_passed * sizeof(int))> control{};
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    Message message;
    do {
        message.size = recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
    } while (message.size < 0 && errno == EINTR);
    if (message.size <= 0) {
        return message;
    }
    for (cmsghdr* part_of = CMSG_FIRSTHDR(&header); part_of != nullptr;
         part_of = CMSG_NXTHDR(&header, part_of)) {
        if (part_of->cmsg_level == SOL_SOCKET && part_of->cmsg_type == SCM_RIGHTS) {
            const std::size_t count = (part_of->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count && message.count < most_passed; ++i) {
                std::memcpy(&message.passed.at(message.count++),
                            CMSG_DATA(part_of) + i * sizeof(int), sizeof(int)); // NOLINT
            }
        }
    }
    message.whole = (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
    return message;
}
#endif

} // namespace sign_check
