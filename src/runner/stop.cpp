#include "stop.hpp"

#include "temp_file.hpp"

#ifdef __linux__
#include "run_user.hpp"
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <unistd.h>
#endif

namespace sign_check::stop {
namespace {

struct Registry {
    std::mutex mutex;
#ifndef _WIN32
    std::vector<std::pair<pid_t, bool>> processes;
#endif
    std::vector<std::filesystem::path> folders;
};

// Never destroyed: other statics (the copies of programs for the runs'
// users) drop their folders at exit, whichever was made first.
Registry& registry()
{
    static Registry& r = *new Registry(); // NOLINT(cppcoreguidelines-owning-memory)
    return r;
}

} // namespace

#ifndef _WIN32
Starting::Starting() : hold_(registry().mutex) {}

void Starting::add(pid_t first, bool reaper)
{
    if (hold_.owns_lock()) {
        registry().processes.emplace_back(first, reaper);
    }
}

void drop_process(pid_t first)
{
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.processes.erase(std::remove_if(r.processes.begin(), r.processes.end(),
                                     [first](const auto& entry) { return entry.first == first; }),
                      r.processes.end());
}
#endif

std::filesystem::path add_folder(const std::function<std::filesystem::path()>& make)
{
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.folders.push_back(make());
    return r.folders.back();
}

void drop_folder(const std::filesystem::path& folder)
{
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.folders.erase(std::remove(r.folders.begin(), r.folders.end(), folder), r.folders.end());
}

void everything() noexcept
{
    Registry& r = registry();
    // Not released: whatever another thread was about to start or remove
    // waits for our end.
    r.mutex.lock();
#ifndef _WIN32
    for (const auto& [first, reaper] : r.processes) {
        if (reaper) {
            ::kill(first, SIGTERM); // it ends the run, then what is left of it
        } else {
            ::kill(-first, SIGKILL);
            ::kill(first, SIGKILL);
        }
    }
#endif
#ifdef __linux__
    run_user::end_every_lease();
    // The reapers, a moment to finish their work.
    for (int round = 0; round < 200; ++round) {
        const bool any = std::any_of(r.processes.begin(), r.processes.end(), [](const auto& p) {
            return p.second && run_user::is_running(p.first);
        });
        if (!any) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
#endif
    for (const std::filesystem::path& folder : r.folders) {
        remove_tree(folder);
    }
}

#ifndef _WIN32
void on_signals(const sigset_t& stopping)
{
    std::thread([stopping] {
        int got = 0;
        while (sigwait(&stopping, &got) != 0) {
        }
        everything();
        // Its own end, as if it had not been caught.
        static_cast<void>(std::signal(got, SIG_DFL));
        pthread_sigmask(SIG_UNBLOCK, &stopping, nullptr);
        static_cast<void>(raise(got));
        _exit(128 + got);
    }).detach();
}
#endif

} // namespace sign_check::stop
