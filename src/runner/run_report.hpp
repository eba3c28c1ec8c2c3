// What the runner and a run say to each other.  A run tells the runner
// through its report pipe, which closes on exec, fixed-size records written
// by the runner's own child before exec; a contained run tells it through its
// own socket, where sign-check-contain (contain_run.cpp) writes them as the
// run goes.  A contained run is asked for with a RunRequest.  Both sides
// send and receive their messages, and the descriptors that come with them,
// with the functions at the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace sign_check {

struct RunRecord {
    enum Kind : std::int32_t {
        exec_failed = 1, // value: the errno of the exec (or fork) that failed
        started = 2,     // inside the sandbox: it was made, and the program is next; it
                         // comes with a pidfd of the run's first process
        ended = 3,       // value: its wait status; max_rss_kib; left_running
        file_left = 4,   // value: how many bytes of a name follow the record
    };
    std::int32_t kind = 0;
    std::int32_t value = 0;
    long max_rss_kib = 0; // the same build writes and reads it
    std::int32_t left_running = 0;
    std::int32_t reserved = 0;
};

// One run for a sandbox that serves a program's runs: one message on its
// control socket, with the run's socket and the streams it gets as
// descriptors, in that order.
struct RunRequest {
    bool terminal = false;         // the streams are a terminal, to be its controlling one
    std::array<bool, 3> streams{}; // which of stdin, stdout and stderr come (else: closed)
    std::uint64_t processes = 0;   // RLIMIT_NPROC, in its own user namespace (0: none)
    bool fresh = false;            // in namespaces no run had before (see Limits::fresh)
    struct Limit {
        int resource;
        std::uint64_t soft;
        std::uint64_t hard;
    };
    std::vector<Limit> limits;    // the program's own rlimits
    std::string directory;        // made there, empty, as its working directory
    bool given_directory = false; // the caller's folder, bound there, used as it is
    std::string exe;
    std::string name; // what a failed start calls it: exe, or what exe is a copy of
    std::vector<std::string> argv;
    std::vector<std::string> env;
};

std::string encode(const RunRequest& request);
std::optional<RunRequest> decode(std::string_view bytes);

// "cannot run <exe>: <reason>\n": the C library's text for the errno, except
// for a script whose interpreter is missing (read from file: exe, or a copy
// of it).
std::string cannot_run_message(const std::string& exe, int error, const std::string& file = {});

// The C library's text for an errno.
std::string error_text(int error);

// The interpreter that a script's "#!" line names, if exe is a script whose
// interpreter is not there; else empty.
std::string missing_interpreter(const std::string& exe, int error);

// Writes all of bytes to fd, as far as it goes: whether it all went.
// Async-signal-safe.
bool write_all(int fd, std::string_view bytes) noexcept;

#ifdef __linux__
// At most so many descriptors come with a message: a run's socket and its
// three streams.
inline constexpr std::size_t most_passed = 4;

// One message on a socket (of SOCK_SEQPACKET), with the descriptors to pass
// (at most most_passed): whether it went whole.  A closed other end is a
// failure, never a SIGPIPE.
bool send_message(int socket, std::string_view bytes, const std::vector<int>& passed,
                  int flags = 0) noexcept;

// One message as receive_message() read it.
struct Message {
    ssize_t size = 0; // its bytes; 0 once the other end has gone; -1: failed, as errno says
    std::array<int, most_passed> passed{-1, -1, -1, -1}; // what came with it, close-on-exec
    std::size_t count = 0;                               // how many of passed did
    bool whole = true;                                   // false: more came than there was room for
};

// Reads one message into the room at bytes, and the descriptors that came
// with it.
Message receive_message(int socket, char* bytes, std::size_t room) noexcept;
#endif

} // namespace sign_check
