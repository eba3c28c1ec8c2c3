// The platform's side of running a child, which child_process.cpp drives:
// child_process_posix.cpp or child_process_windows.cpp defines it.
#pragma once

#include "child_process.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace sign_check {

struct RunRecord;
struct RunRequest;
namespace sandbox {
class Resident;
}
namespace run_user {
class Lease;
}
class FileWatch;

// A descriptor or handle of the child's, which is ours to close once the
// child has it.  close() closes one and sets it to none.
template <typename Handle, Handle none, void (*close)(Handle&)> class Owned {
  public:
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&&) = delete;
    Owned& operator=(Owned&&) = delete;
    ~Owned() { close(handle_); }

    void reset(Handle handle)
    {
        close(handle_);
        handle_ = handle;
    }
    [[nodiscard]] Handle get() const { return handle_; }

  private:
    Handle handle_ = none;
};

// How a platform's error code for a failed start reads.
StartError classify_start_error(int error);

// Where a run that the caller gives no working directory works, when it is
// contained in a sandbox whose fresh folders hold that place: nothing is
// made on the host for it, since the run's own tmpfs is mounted there and
// every run of the program finds it there.  Empty: a scratch directory of
// ours (not contained, or not in the sandbox's fresh folders).
std::filesystem::path sandbox_directory(const Limits& limits);

// The program and how to start it, worked out before the child is made.
struct Launch {
    const std::filesystem::path& program;
    const Limits& limits;
    const std::filesystem::path& directory; // its working directory
};

class Child::Process {
  public:
    Process(const Launch& launch, const Stdio& in, const Stdio& out);
#ifndef _WIN32
    Process(const Launch& launch, Terminal terminal);
#endif

    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    Process(Process&&) = delete;
    Process& operator=(Process&&) = delete;
    // Kills the child if it is still running.
    ~Process();

    // Waits up to `wait` for the child to take input or to have written
    // something, then writes what it can of input (all of it counts as
    // written once the child has stopped reading) and appends what the child
    // wrote to out and err, reading no more once either holds more than
    // limit bytes.
    void transfer(std::string_view& input, std::string& out, std::string& err,
                  std::chrono::milliseconds wait, std::size_t limit);

    void close_input();

    // Whether the child's standard output, or standard error, has nothing
    // more for us: it has ended, or it is not ours to read.
    [[nodiscard]] bool output_ended() const;
    [[nodiscard]] bool errors_ended() const;

    // Whether the child has ended, collecting how if so; does not wait.
    // Once it has, whatever it left running is killed (Exit::left_running).
    // Never throws: an error while asking counts as ended, with no exit status.
    bool ended() noexcept;

    // Kills the child and all it started, and waits for the child.
    void kill() noexcept;

    [[nodiscard]] const Exit& exit() const
    {
        return exit_;
    }

    // Whether the run's first process may have served runs before this one,
    // and so have used CPU time of its own before it (a sandbox's does).
    [[nodiscard]] bool served_before() const
    {
#ifdef _WIN32
        return false;
#else
        return sandboxed_;
#endif
    }
#ifndef _WIN32
    // The process started, while it runs; -1 once it has been waited for.
    [[nodiscard]] pid_t process_id() const
    {
        return ended_ ? -1 : pid_;
    }
#ifdef __linux__
    // The user it runs as, where not as we do; else -1.
    [[nodiscard]] uid_t user_id() const;
#endif
    // What a sandboxed run left in its working directory, which only it saw.
    [[nodiscard]] const std::vector<std::string>& files_left() const
    {
        return files_left_;
    }
#endif

  private:
#ifdef _WIN32
    // Windows HANDLEs, kept as void* so that this header needs no <windows.h>.
    void start(const Launch& launch, void* in, void* out, void* err);
    // Keeps the peak memory that the system gives for the process so far.
    void note_peak_memory() noexcept;
    // How many processes of its job are running (a DWORD).
    [[nodiscard]] unsigned long active_in_job() const noexcept;

    void* process_ = nullptr; // null if it could not be started
    void* job_ = nullptr;
    void* in_ = nullptr;  // our end of its stdin
    void* out_ = nullptr; // our end of its stdout
    void* err_ = nullptr;
    std::string unsent_errors_; // why it could not be started, for err()
    bool killed_ = false;
#else
    void start(const Launch& launch, int in_fd, int out_fd, int err_fd, bool terminal);
    bool reap(int options) noexcept;
    // Takes what the child said through report_fd_ of a failed start.
    void read_report() noexcept;
    // One record of the run's, and what followed it; then, once all are in,
    // how the start went.
    void take(const RunRecord& record, std::string_view name);
    void conclude() noexcept;
    void set_status(int status) noexcept; // a wait status
    // What turns readable once the child has ended, while it has not been
    // waited for; -1: nothing does.
    [[nodiscard]] int end_watch() const noexcept;
#ifdef __linux__
    // A contained run of exe: asked of the sandbox that the command makes,
    // then followed through report_fd_, the run's socket, until that closes.
    // writable: the folder it may write to.
    void start_contained(const std::vector<std::string>& command, const std::string& exe,
                         const RunRequest& request, const std::array<int, 3>& fds,
                         const std::string& writable);
    // Takes what the run has said: what is there now, or until the run's
    // first process has said it started (or the run has ended), or until
    // the run has ended; true once it has.
    enum class Until { now, started, ended };
    bool reap_contained(Until until) noexcept;
    // One message of the run's, if there is one.
    enum class Received { record, nothing_yet, end };
    Received receive_record() noexcept;
    void kill_contained() noexcept;

    std::shared_ptr<sandbox::Resident> sandbox_;
    std::shared_ptr<run_user::Lease> user_; // not in a sandbox, where we are root
    std::string writable_;                  // handed over to the user it runs as, to be taken back
    bool reaped_ = false;  // pid_ is the run's reaper (child_process_posix.cpp), not the program
    int pidfd_ = -1;       // of the run's first process, once it has said it started
    int exit_watch_ = -1;  // not contained: the child's pidfd, readable once it has ended
    bool killing_ = false; // to be killed once that is known
    // Not in a sandbox: what it makes in its folders, which no file system
    // of its own bounds.
    std::unique_ptr<FileWatch> files_;
    // The watch's descriptor while the run goes on, else -1; and, once poll()
    // has said something of it, what it saw: the run is killed once its
    // folders hold too much.
    [[nodiscard]] int watched_files() const;
    void count_files(short revents);
#endif

    pid_t pid_ = -1;            // contained: the run's first process, once known
    std::string exe_;           // what runs the program: the emulator or the program
    bool sandboxed_ = false;    // the sandbox starts it, and sign-check-contain reports
    bool killed_ = false;       // by us
    bool started_ = false;      // the sandbox made the run
    int error_ = 0;             // the errno of a failed start
    bool ended_inside_ = false; // the sandbox reported the program's end...
    int status_inside_ = 0;     // ...and its wait status
    std::string unsent_errors_; // why it could not be started, for err()
    int in_fd_ = -1;            // our end of its stdin (on a terminal: the terminal's master side)
    int out_fd_ = -1;           // our end of its stdout (on a terminal: the master side again)
    int err_fd_ = -1;
    int report_fd_ = -1; // RunRecords: how the start went, and in a sandbox, the end
    std::vector<std::string> files_left_;
#endif
    Exit exit_;
    bool ended_ = false;
};

} // namespace sign_check
