// What must not outlive us, however we end: should the checker be stopped
// (Ctrl-C, a platform's timeout) while runs go on, its signal thread ends
// every process of theirs and removes every folder made for them.  Runs in
// a sandbox need nothing here: their sandbox ends with our end of its
// socket, and its pid namespace with it.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>

#ifndef _WIN32
#include <csignal>
#include <sys/types.h>
#endif

namespace sign_check::stop {

#ifndef _WIN32
// A run's first process, while it runs: a reaper of ours (asked to end the
// run), or the program itself, which leads a session of its own.  Starting
// is held while it is started, until it is added: a stop comes before the
// start or after the add, never between, when the process is there but not
// yet known (and not yet as its run's uid, either).
class Starting {
  public:
    Starting();
    void add(pid_t first, bool reaper);

  private:
    std::unique_lock<std::mutex> hold_;
};
void drop_process(pid_t first);
#endif

// A folder of ours, while it is there: made by make (which returns its
// path) in turn with everything(), so that none is made unseen.
std::filesystem::path add_folder(const std::function<std::filesystem::path()>& make);
void drop_folder(const std::filesystem::path& folder);

// Ends every process above, and everything of the uids leased for runs,
// then removes every folder above; for a checker's last moments.
void everything() noexcept;

#ifndef _WIN32
// In a thread of its own from now on: at one of these signals (SIGINT,
// SIGTERM, SIGHUP, less those we were started with ignored), everything(),
// then the signal's own end.  The caller blocks them before it makes any
// other thread (the threads it makes inherit that), and calls this once;
// the processes started unblock them before they exec.
void on_signals(const sigset_t& stopping);
#endif

} // namespace sign_check::stop
