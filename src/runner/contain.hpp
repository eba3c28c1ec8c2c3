// What the parts of sign-check-contain share (contain_main.cpp tells what
// it does): the server that takes a program's runs (contain_server.cpp),
// the first process of each run (contain_run.cpp), the snapshot of a run's
// folders by which it is kept for the next (contain_snapshot.cpp), and the
// messages to the runner (contain_messages.cpp, over run_report.hpp).
#pragma once

#include "run_report.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <linux/filter.h>
#include <sys/types.h>

namespace sign_check::contain {

// What every run of the sandbox gets: the folders made fresh for it, what
// bubblewrap bound there to be bound again, their tmpfs's size, and the
// program's seccomp filter.
struct Server {
    std::vector<std::string> folders;
    std::vector<std::string> bound;
    std::string size;
    std::vector<sock_filter> filter;
    // Set by the first run that finds a new /proc may only be read-only
    // here, and shared with the runs after it: the kernel logs each refusal.
    std::atomic<bool>* proc_read_only = nullptr;
};

// The working directory of a run, a fresh tmpfs of its own; and the
// directories made to hold it.
struct Directory {
    std::string path;
    std::vector<std::string> made;
};

// A run as the runner asks for it: the request, the run's socket and the
// streams it gets.
struct Run {
    RunRequest request;
    int socket = -1;
    std::array<int, 3> fds{-1, -1, -1};
};

// The run that a message asks for, if it is one.
std::optional<Run> run_from(std::string_view bytes, const std::vector<int>& passed);

// One message from the runner or the server, and the descriptors that came
// with it: its bytes are empty where it did not fit, and stay only until the
// next message is received.  Nothing once the other end has gone.
struct Received {
    std::string_view bytes;
    std::vector<int> passed;
};
std::optional<Received> receive(int socket);

// One record on the run's socket, with what follows it (a file's name) and a
// descriptor to pass (-1: none), as one message.
void record(int socket, RunRecord::Kind kind, std::int32_t value, long rss = 0, bool left = false,
            std::string_view extra = {}, int passed = -1);

// The names in the working directory, one record each, sorted, at most a
// few hundred.
void report_files(int socket);

// What a run can change in its fresh folders, as it is at one moment: each
// entry there, what it is, its owner and times, and each folder's free
// space.  A run that leaves it all as it found it leaves nothing behind.
struct Snapshot {
    struct Entry {
        std::string path;
        std::array<long long, 13> fields{};
        std::string attributes; // a folder's: see attributes_of()

        bool operator==(const Entry& other) const
        {
            return path == other.path && fields == other.fields && attributes == other.attributes;
        }
    };
    std::vector<Entry> entries;
    std::vector<std::array<unsigned long long, 2>> free;
    bool whole = true; // false: there was more than is looked at

    bool operator==(const Snapshot& other) const
    {
        return whole && other.whole && entries == other.entries && free == other.free;
    }
};

// The snapshot of the folders and of a run's working directory.
Snapshot snapshot_of(const std::vector<std::string>& folders, const std::string& directory);

// Whether the folders are still as before (a snapshot of them) shows them,
// since (CLOCK_REALTIME_COARSE) a moment after before was taken and before
// anything else could change them.  Where every time in before is older
// than since, any change since has changed the times or the place of an
// entry in before, or their file systems' free space (a new entry takes an
// inode): each entry is looked at again, none read.  Else a new snapshot.
bool unchanged(const Snapshot& before, const std::vector<std::string>& folders,
               const std::string& directory, const timespec& since);

// Opens the folder at path (in at) to read, as the snapshots do: without
// following a link, and leaving its access time as it is where it is ours.
int open_folder(int at, const char* path);

// The names in a folder but "." and "..": the first `most` that it gives,
// sorted.
std::vector<std::string> names_in(DIR* dir, std::size_t most);

// In a run's new user namespace: our own user and group as they were, as its
// only ones (its /proc files are ours only while we are dumpable).  0, or the
// errno of what failed.
int map_ids(uid_t uid, gid_t gid);

// fork(), with the run's new namespaces around the child, which is their
// first process: 0 there, its pid here, or -1 and errno.  The child goes on
// on our stack, as after fork(), where a sanitizer expects it.
pid_t fork_run();

// As the run's first process, in its namespaces: the fresh folders, what
// was bound in them bound again, and a /proc of its own.  0, or the errno of
// what failed.
int make_folders(const Server& server);

// Puts the run's working directory at path: a fresh tmpfs the first time;
// after that, the one the runs before had (found empty, as it was made),
// moved there.  0, or the errno of
// what failed.
int place_directory(const Server& server, Directory& directory, const std::string& path);

// The run's first process, in its new namespaces (uid and gid are ours as
// they were outside): runs r, and then, for as long as each run leaves
// nothing behind, the runs the server hands it on channel (-1: none).
[[noreturn]] void keep(const Server& server, int channel, Run r, uid_t uid, gid_t gid);

// Serves the runner's requests on control until it closes its end: 0, or 1
// where that failed.
int serve(int control, int filter_fd, Server server);

} // namespace sign_check::contain
