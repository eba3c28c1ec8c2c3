// The server of a program's sandbox: it takes each run that the runner asks
// for on its control socket, and hands it to a run's first process that is
// free (one whose namespaces the run before left as it found them) or
// starts a new one.

#include "contain.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <new>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sign_check::contain {
namespace {

// A run's first process that takes another run once it says it is free.
struct Kept {
    int channel = -1;
    std::uint64_t processes = 0;
    bool free = false;
};

// At most so many runs' first processes are kept, and so many of them
// free.
constexpr std::size_t most_kept = 16;
constexpr std::size_t most_free = 8;

// Starts a new run's first process for run.
void start_run(const Server& server, const Run& run, int control, std::vector<Kept>& kept)
{
    std::array<int, 2> ends{-1, -1};
    const bool keeping = kept.size() < most_kept &&
                         socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) == 0;
    // Ours as they are here: in there, unmapped, they are not.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const pid_t pid = fork_run();
    if (pid == 0) {
        close(control);
        for (const Kept& other : kept) {
            close(other.channel);
        }
        if (keeping) {
            close(ends[0]);
        }
        keep(server, keeping ? ends[1] : -1, run, uid, gid);
    }
    const int error = errno;
    if (keeping) {
        close(ends[1]);
        if (pid > 0) {
            kept.push_back({ends[0], run.request.processes, false});
        } else {
            close(ends[0]);
        }
    }
    if (pid < 0) {
        record(run.socket, RunRecord::exec_failed, error); // ours to try again
    }
}

// What the kept first processes have said since the last request: that
// they are free, or, at their end, nothing.  Heard only as a request comes,
// not as each says it: a wake-up of ours for each run's end, and a poll of
// every channel, saved.
void hear(std::vector<Kept>& kept)
{
    for (std::size_t i = kept.size(); i-- > 0;) {
        char said = 0;
        const ssize_t n = recv(kept[i].channel, &said, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n == 1 &&
            static_cast<std::size_t>(std::count_if(
                kept.begin(), kept.end(), [](const Kept& k) { return k.free; })) < most_free) {
            kept[i].free = true;
            continue;
        }
        // Gone, or one free more than is needed: its channel closed, it ends.
        close(kept[i].channel);
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Takes one request and starts its run, or hands it to a free one; false
// once the runner has gone.
bool serve_one(const Server& server, int control, std::vector<Kept>& kept)
{
    auto received = receive(control);
    if (!received) {
        return false;
    }
    // Those now free first, for this request.
    hear(kept);
    const std::vector<int>& passed = received->passed;
    const std::string_view bytes = received->bytes;
    // A request we cannot take: its socket closes with nothing said, and
    // the runner reports that the sandbox failed it.
    if (const std::optional<Run> run = run_from(bytes, passed)) {
        const auto taker = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) {
            return !run->request.fresh && k.free && k.processes == run->request.processes &&
                   send_message(k.channel, bytes, passed, MSG_DONTWAIT);
        });
        if (taker != kept.end()) {
            taker->free = false;
        } else {
            start_run(server, *run, control, kept);
        }
    }
    for (const int fd : passed) {
        close(fd);
    }
    return true;
}

} // namespace

int serve(int control, int filter_fd, Server server)
{
    if (filter_fd >= 0) {
        sock_filter instruction{};
        while (read(filter_fd, &instruction, sizeof instruction) ==
               static_cast<ssize_t>(sizeof instruction)) {
            server.filter.push_back(instruction);
        }
        close(filter_fd);
    }
    // The runs' first processes are ours to reap, and a run's socket that
    // has closed must not end us.
    if (std::signal(SIGCHLD, SIG_IGN) == SIG_ERR || std::signal(SIGPIPE, SIG_IGN) == SIG_ERR ||
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) < 0 || !write_all(control, "r")) {
        return 1;
    }
    // Memory the runs' first processes share with us (see Server).
    void* shared = mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE,
                        // cppcheck-suppress invalidFunctionArg ; no file: MAP_ANONYMOUS takes -1
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared != MAP_FAILED) {
        server.proc_read_only = new (shared) std::atomic<bool>(false);
    }
    std::vector<Kept> kept;
    while (serve_one(server, control, kept)) {
    }
    return 0;
}

} // namespace sign_check::contain
