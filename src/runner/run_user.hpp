// A user of its own for each learner process, where we are root (Linux):
// root keeps its rights in a user namespace that maps it, the kernel applies
// no cap on processes to it, and whatever runs as root may read root's files,
// signal every process and change what root owns.  So a run, a compile or a
// sandbox that serves runs gets a uid and gid of its own, free on this
// machine, with no supplementary groups, leased for as long as it lasts; at
// the end every process left with that uid, in whatever session or process
// group, is killed before the uid is handed to the next.
//
// The uids are taken from first_uid() up: one that names no account, owns
// no process and is not leased by another checker on the machine (a lock
// that ends with the process that holds it).
#pragma once

#include <memory>
#include <string>

#include <sys/types.h>

namespace sign_check::run_user {

// 1900000000, or SIGN_CHECK_RUN_UIDS where it names another first uid
// (at least 65536, and room for 4096 after it): for a machine whose own
// users take these, or to keep one checker's runs apart from another's.
uid_t first_uid();

// Whether learner processes get users of their own: we are root.
bool in_use();

class Lease {
  public:
    Lease(uid_t uid, int lock);
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease(Lease&&) = delete;
    Lease& operator=(Lease&&) = delete;
    // Ends every process of the uid, then frees it.
    ~Lease();

    [[nodiscard]] uid_t uid() const { return uid_; }
    [[nodiscard]] gid_t gid() const { return static_cast<gid_t>(uid_); }

    // Kills every process that runs as the uid; true when there was one.
    [[nodiscard]] bool end_all() const noexcept;

  private:
    uid_t uid_;
    int lock_;
};

// Kills everything of every uid leased now: for a checker's last moments.
void end_every_lease() noexcept;

// Whether the process is there and has not ended (a zombie has).
bool is_running(pid_t pid) noexcept;

// Why no run can be given a uid of its own here, where we are root and
// cannot (found out once); else empty.
const std::string& unavailable();

// A free uid, leased; null where none can be had (then why, in error).
std::shared_ptr<Lease> lease(std::string& error);

// Gives path (not following a link) to the lease's user, and what is in it
// when it is a folder: so that a run may write where it is let to.
void hand_over(const std::string& path, const Lease& lease);

// The path a leased user reaches path by: path itself where every folder on
// the way lets others through and the file lets others read it (and run it,
// if it is a program), else a copy of ours that does, made once (in a folder
// of ours, removed when we end).  error: why not even we can read it (the
// errno; then path as it is), else 0.
std::string reachable(const std::string& path, int& error);

// Gives what hand_over() gave back to us, once the run is over: no later
// run, whatever user it gets, may own what an earlier one made (a compiled
// program).
void take_back(const std::string& path);

// While it lives, this thread reaches files as uid does (its file system
// uid and gid): what /proc tells of a process of another user is for that
// user, or one with CAP_SYS_PTRACE, which a container's root may lack.
// Nothing where uid is -1.
class ReadingAs {
  public:
    explicit ReadingAs(uid_t uid) noexcept;
    ReadingAs(const ReadingAs&) = delete;
    ReadingAs& operator=(const ReadingAs&) = delete;
    ReadingAs(ReadingAs&&) = delete;
    ReadingAs& operator=(ReadingAs&&) = delete;
    ~ReadingAs();

  private:
    bool changed_ = false;
};

// While it lives, this thread acts as uid does (its effective uid, and so
// its file system one): to lower the priority of the user's processes,
// which a container's root, without CAP_SYS_NICE, may not do as itself.
// The saved uid stays ours, to come back to.  Nothing where uid is -1.
class ActingAs {
  public:
    explicit ActingAs(uid_t uid) noexcept;
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;
    ActingAs(ActingAs&&) = delete;
    ActingAs& operator=(ActingAs&&) = delete;
    ~ActingAs();

  private:
    gid_t gid_;
    bool changed_gid_ = false;
    bool changed_ = false;
};

// In a child after vfork(), before execve(): no supplementary groups, then
// the lease's gid and uid, real, effective and saved.  Raw system calls: the
// C library's would change the credentials of every thread of the process
// we were forked from too.  0, or the error.
int become(uid_t uid, gid_t gid) noexcept;

// What a report says of them: "each run as a uid of its own (from
// 1900000000) with no groups", or, where each program's runs share its
// sandbox, "each program's runs as a uid of their own (...)".
std::string description(bool each_program);

} // namespace sign_check::run_user
