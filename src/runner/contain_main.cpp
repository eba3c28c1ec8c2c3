// sign-check-contain: the first process of a program's sandbox, which
// bubblewrap makes once for all the runs of that program, and which starts
// each run in namespaces of its own.
//
//   sign-check-contain --serve CONTROL_FD FILTER_FD TMPFS_BYTES FOLDER... -- BOUND...
//   sign-check-contain --probe      (exits 0: a run's namespaces can be made here)
//
// It reads the seccomp filter from FILTER_FD (-1: none) and says "ready" on
// CONTROL_FD; then each message there asks for a run (RunRequest, with the
// run's socket and streams), and it ends once the runner closes its end.
// A run gets its own user, mount, pid and IPC namespaces; a fresh tmpfs of
// TMPFS_BYTES on each FOLDER (the home folders, /tmp and the like) and on
// its working directory (unless that is a folder of the caller's, bound as
// it is, and then not kept for a next run), with what bubblewrap bound there (BOUND: the
// program, what it may read and write) bound again; its own /proc.  Its
// first process, which stays ours, caps the run's processes (RLIMIT_NPROC, set inside the run's own
// user namespace, counts that namespace's processes only), tells the runner it has started (with a
// pidfd of itself), starts the program, reaps whatever is orphaned to it, and once the program has
// ended says how (RunRecord), its peak memory, whether anything it started was still running, and
// what it left in its working directory.  Then it ends whatever else is left and reaps it.
//
// Where the run left its folders exactly as it found them (each entry, its
// mode, owner and times, and their free space), the first process keeps its
// namespaces for the program's next run: it lets the runner close the run's
// socket (and the pidfd with it), tells us it is free, and takes the next
// run we hand it, in a fresh IPC namespace where a run left an IPC object,
// its working directory moved to the new run's path if that is another.  Otherwise, or once lowered
// for a busy run, it closes the run's socket, which tells the runner that nothing of the run is
// left, and ends, with its namespaces (a while later).  As that first process it gets no signal
// from inside the run that it does not handle, and it handles none.  The program gets its rlimits,
// no capabilities, no new privileges and the filter.

#include "contain.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace sign_check::contain {
namespace {

// "what: the reason", on standard output, for the runner's probe.
void say(const std::string& what, int error)
{
    const std::string said = what + ": " + sign_check::error_text(error) + "\n";
    write_all(STDOUT_FILENO, said);
}

// A run's namespaces and folders, made to see that they can be: 0, or what
// failed.
int probe_run(uid_t uid, gid_t gid)
{
    Server server;
    server.folders = {"/tmp"};
    server.size = "65536";
    int error = map_ids(uid, gid);
    const char* what = "namespaces";
    if (error == 0) {
        Directory directory;
        error = make_folders(server);
        if (error == 0) {
            error = place_directory(server, directory, "/tmp/probe");
        }
        what = "folders";
    }
    if (error != 0) {
        say(std::string("cannot make a run's ") + what, error);
    }
    return error == 0 ? 0 : 1;
}

int probe()
{
    // Ours as they are here: in there, unmapped, they are not.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const pid_t pid = fork_run();
    if (pid == 0) {
        std::_Exit(probe_run(uid, gid));
    }
    if (pid < 0) {
        say("cannot make a run's namespaces", errno);
        return 1;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace
} // namespace sign_check::contain

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv, argv + argc); // NOLINT: argv is a C array
    if (args.size() == 2 && args[1] == "--probe") {
        return sign_check::contain::probe();
    }
    const auto between = std::find(
        args.begin() + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(args.size()), 5),
        args.end(), std::string("--"));
    if (args.size() < 5 || args[1] != "--serve" || between == args.end()) {
        static_cast<void>(std::fputs(
            "usage: sign-check-contain --serve CONTROL_FD FILTER_FD TMPFS_BYTES FOLDER... "
            "-- BOUND...\n"
            "       sign-check-contain --probe\n",
            stderr));
        return 2;
    }
    sign_check::contain::Server server;
    server.size = args[4];
    server.folders.assign(args.begin() + 5, between);
    server.bound.assign(between + 1, args.end());
    // NOLINTBEGIN(cert-err34-c): the runner's own numbers
    return sign_check::contain::serve(std::atoi(args[2].c_str()), std::atoi(args[3].c_str()),
                                      std::move(server));
    // NOLINTEND(cert-err34-c)
}
