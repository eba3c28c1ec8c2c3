// What a run's first process says to the runner on the run's socket, and
// the requests that it and the server read.

#include "contain.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace sign_check::contain {

void record(int socket, RunRecord::Kind kind, std::int32_t value, long rss, bool left,
            std::string_view extra, int passed)
{
    RunRecord r;
    r.kind = kind;
    r.value = value;
    r.max_rss_kib = rss;
    r.left_running = left ? 1 : 0;
    std::string bytes(sizeof r, '\0');
    std::memcpy(bytes.data(), &r, sizeof r);
    bytes.append(extra);
    send_message(socket, bytes, passed >= 0 ? std::vector<int>{passed} : std::vector<int>{});
}

void report_files(int socket)
{
    const int fd = open_folder(AT_FDCWD, ".");
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    const std::vector<std::string> names = names_in(dir, 256);
    closedir(dir);
    for (const std::string& name : names) {
        record(socket, RunRecord::file_left, static_cast<std::int32_t>(name.size()), 0, false,
               name);
    }
}

namespace {

using Buffer = std::array<char, std::size_t{1} << 20U>;

// Where a message is read into: static, so that only what a message fills
// is ever touched.
Buffer& buffer()
{
    static Buffer bytes;
    return bytes;
}

} // namespace

std::optional<Received> receive(int socket)
{
    Buffer& bytes = buffer();
    const Message message = receive_message(socket, bytes.data(), bytes.size());
    if (message.size <= 0) {
        return std::nullopt;
    }
    std::vector<int> passed(message.passed.begin(), message.passed.end());
    passed.resize(message.count);
    // What did not fit is no request of the runner's.
    return Received{
        std::string_view(bytes.data(), message.whole ? static_cast<std::size_t>(message.size) : 0),
        std::move(passed)};
}

std::optional<Run> run_from(std::string_view bytes, const std::vector<int>& passed)
{
    std::optional<RunRequest> request = sign_check::decode(bytes);
    if (bytes.empty() || !request ||
        passed.size() != 1 + static_cast<std::size_t>(std::count(request->streams.begin(),
                                                                 request->streams.end(), true))) {
        return std::nullopt;
    }
    Run run{std::move(*request), passed.front(), {-1, -1, -1}};
    std::size_t next = 1;
    for (std::size_t i = 0; i < run.fds.size(); ++i) {
        if (run.request.streams.at(i)) {
            run.fds.at(i) = passed[next++];
        }
    }
    return run;
}

} // namespace sign_check::contain
