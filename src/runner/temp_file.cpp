#include "temp_file.hpp"

#include "stop.hpp"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <array>
#include <windows.h> // NOMINMAX and WIN32_LEAN_AND_MEAN: see CMakeLists.txt
#else
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace sign_check {
namespace {

// Makes a new, empty file in the temporary directory, under a name that no
// other file there has, and returns its path.
std::string create_unique()
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
#ifdef _WIN32
    std::array<wchar_t, MAX_PATH> name{};
    if (GetTempFileNameW(dir.c_str(), L"sck", 0, name.data()) == 0) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "GetTempFileNameW");
    }
    return std::filesystem::path(name.data()).string();
#else
    std::string name = (dir / "sign-check-XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "mkstemp");
    }
    ::close(fd);
    return name;
#endif
}

// Makes a new, empty directory under root, under a name that nothing else
// there has, and returns its path.
std::filesystem::path create_unique_directory(const std::filesystem::path& root)
{
    const std::filesystem::path dir = root.empty() ? std::filesystem::temp_directory_path() : root;
#ifdef _WIN32
    // GetTempFileNameW makes a file of a name that nothing there had; the
    // directory takes the name in its place.  Between the two, another
    // process may take the name: then again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::array<wchar_t, MAX_PATH> name{};
        if (GetTempFileNameW(dir.c_str(), L"sck", 0, name.data()) == 0) {
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                    "GetTempFileNameW");
        }
        const std::filesystem::path made(name.data());
        std::error_code error;
        std::filesystem::remove(made, error);
        if (std::filesystem::create_directory(made, error)) {
            return made;
        }
    }
    throw std::runtime_error("cannot make a directory in " + dir.string());
#else
    std::string name = (dir / "sign-check-run-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp in " + dir.string());
    }
    // Where we are root, what runs in it runs as a user of its own, who must
    // get through to what is theirs in it, but cannot list it.
    static_cast<void>(chmod(name.c_str(), S_IRWXU | S_IXGRP | S_IXOTH));
    return name;
#endif
}

} // namespace

TempFile::TempFile(std::string_view contents) : path_(create_unique())
{
    std::ofstream file(path_, std::ios::binary | std::ios::trunc);
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    file.close();
    if (!file) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        throw std::runtime_error("cannot write " + path_);
    }
}

TempFile::~TempFile()
{
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::string TempFile::contents() const
{
    std::ifstream file(path_, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
ScratchDirectory::ScratchDirectory(const std::filesystem::path& root)
    : path_(stop::add_folder([&root] { return create_unique_directory(root); }))
{
}

#ifndef _WIN32
ScratchDirectory::ScratchDirectory(std::filesystem::path root, std::filesystem::path path,
                                   const AsMade& made)
    : path_(std::move(path)), root_(std::move(root)), made_(made)
{
}

namespace {

std::int64_t ns_of(const timespec& time)
{
    constexpr std::int64_t ns = 1000000000;
    return std::int64_t{time.tv_sec} * ns + std::int64_t{time.tv_nsec};
}

std::int64_t change_time(const struct stat& info)
{
#ifdef __APPLE__
    const timespec& changed = info.st_ctimespec;
#else
    const timespec& changed = info.st_ctim;
#endif
    return ns_of(changed);
}

// Now, by the clock that the kernel stamps a change time with (on Linux, a
// coarse one, which moves once a tick); 0 where that is not known.
std::int64_t stamp_now()
{
#ifdef __linux__
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0) {
        return ns_of(now);
    }
#endif
    return 0;
}

ScratchDirectory::AsMade as_made(const struct stat& info)
{
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint32_t>(info.st_mode), change_time(info)};
}

bool same(const ScratchDirectory::AsMade& a, const ScratchDirectory::AsMade& b)
{
    return a.device == b.device && a.inode == b.inode && a.mode == b.mode &&
           a.changed_ns == b.changed_ns;
}

// The folders given back, each for a later run under the same root, a few
// at most; those still here at our end are removed then (and should we be
// stopped, with every other folder of ours: stop.hpp).
class Shelf {
  public:
    struct Kept {
        std::filesystem::path root;
        std::filesystem::path path;
        // cppcheck-suppress unusedStructMember ; read through an optional
        ScratchDirectory::AsMade made;
    };

    Shelf() = default;
    Shelf(const Shelf&) = delete;
    Shelf& operator=(const Shelf&) = delete;
    Shelf(Shelf&&) = delete;
    Shelf& operator=(Shelf&&) = delete;
    ~Shelf()
    {
        for (const Kept& kept : kept_) {
            remove_tree(kept.path);
            stop::drop_folder(kept.path);
        }
    }

    std::optional<Kept> take(const std::filesystem::path& root)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = std::find_if(kept_.rbegin(), kept_.rend(),
                                        [&root](const Kept& kept) { return kept.root == root; });
        if (found == kept_.rend()) {
            return std::nullopt;
        }
        Kept taken = *found;
        kept_.erase(std::next(found).base());
        return taken;
    }

    bool put(Kept kept)
    {
        constexpr std::size_t most = 64;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (kept_.size() >= most) {
            return false;
        }
        kept_.push_back(std::move(kept));
        return true;
    }

  private:
    std::mutex mutex_;
    std::vector<Kept> kept_;
};

Shelf& shelf()
{
    static Shelf kept;
    return kept;
}

// The names in the directory open as fd, which this closes, sorted.
std::vector<std::string> names_in(int fd)
{
    std::vector<std::string> names;
    DIR* const dir = fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return names;
    }
    // cppcheck-suppress readdirCalled ; a stream of this thread's own
    // NOLINTNEXTLINE(concurrency-mt-unsafe): a stream of this thread's own
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name(static_cast<const char*>(entry->d_name));
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace
#endif

std::unique_ptr<ScratchDirectory> ScratchDirectory::take(const std::filesystem::path& root)
{
#ifndef _WIN32
    // One given back is taken only if it is still the folder given back, as
    // it was: nothing has been made in it or changed of it since.
    for (std::optional<Shelf::Kept> kept = shelf().take(root); kept; kept = shelf().take(root)) {
        struct stat info {};
        if (lstat(kept->path.c_str(), &info) == 0 && same(as_made(info), kept->made)) {
            auto taken = std::make_unique<ScratchDirectory>(std::move(kept->root),
                                                            std::move(kept->path), kept->made);
            taken->taken_at_ns_ = stamp_now();
            return taken;
        }
        if (info.st_ino == kept->made.inode && info.st_dev == kept->made.device) {
            remove_tree(kept->path); // ours still, but not as it was
        }
        stop::drop_folder(kept->path);
    }
    auto made = std::make_unique<ScratchDirectory>(root);
    struct stat info {};
    made->root_ = root;
    if (lstat(made->path().c_str(), &info) == 0) {
        made->made_ = as_made(info);
        made->taken_at_ns_ = stamp_now();
    }
    return made;
#else
    return std::make_unique<ScratchDirectory>(root);
#endif
}

std::vector<std::string> ScratchDirectory::give_back()
{
    if (removed_) {
        return {};
    }
#ifndef _WIN32
    // Where its change time is older than the tick in which it was taken,
    // any change since, an entry made in it too, has moved that time: then
    // its inode alone says whether it is as it was made.  (Within the same
    // tick a change may leave the time as it was.)
    struct stat info {};
    if (made_ && made_->changed_ns < taken_at_ns_ && lstat(path_.c_str(), &info) == 0 &&
        same(as_made(info), *made_) && info.st_uid == geteuid() &&
        shelf().put({root_, path_, *made_})) {
        removed_ = true; // the shelf's now
        return {};
    }
    std::vector<std::string> names;
    bool unchanged = false;
    const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        unchanged = made_ && fstat(fd, &info) == 0 && same(as_made(info), *made_) &&
                    info.st_uid == geteuid();
#ifdef __linux__
        // An extended attribute (or an ACL) set on it changes its change
        // time too; this is for one set within the same tick of the clock.
        unchanged = unchanged && flistxattr(fd, nullptr, 0) <= 0;
#endif
        names = names_in(fd);
    }
    if (unchanged && names.empty() && shelf().put({root_, path_, *made_})) {
        removed_ = true; // the shelf's now
        return names;
    }
    remove();
    return names;
#else
    std::vector<std::string> names = contents();
    remove();
    return names;
#endif
}

ScratchDirectory::~ScratchDirectory()
{
    remove();
}

std::vector<std::string> ScratchDirectory::contents() const
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(path_, error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
namespace {

// Gives the directory name in dirfd (never a link: a link is not a
// directory here) back to us, as a program may have made it unreadable, and
// opens it.
int open_own_directory(int dirfd, const char* name)
{
    const int flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#ifdef __linux__
    // O_PATH opens even a directory of mode 0; through /proc the mode is
    // changed on that very directory, whatever is renamed meanwhile.
    const int path = openat(dirfd, name, flags | O_PATH);
    if (path < 0) {
        return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(path);
    static_cast<void>(chmod(self.c_str(), S_IRWXU));
    const int fd = openat(path, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(path);
    return fd;
#else
    static_cast<void>(fchmodat(dirfd, name, S_IRWXU, AT_SYMLINK_NOFOLLOW));
    return openat(dirfd, name, O_RDONLY | flags);
#endif
}

// Removes all that the directory open as dirfd holds, never following a
// link, at most depth levels down.
void remove_inside(int dirfd, int depth) // NOLINT(misc-no-recursion): depth bounds it
{
    const int listing = dup(dirfd);
    DIR* const dir = listing < 0 ? nullptr : fdopendir(listing);
    if (dir == nullptr) {
        if (listing >= 0) {
            ::close(listing);
        }
        return;
    }
    std::vector<std::string> names;
    // readdir_r is deprecated: readdir is safe on a stream of one's own.
    // cppcheck-suppress readdirCalled
    // NOLINTNEXTLINE(concurrency-mt-unsafe): a stream of this thread's own
    while (const dirent* entry = readdir(dir)) {
        const std::string name(static_cast<const char*>(entry->d_name));
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    for (const std::string& name : names) {
        struct stat info {};
        if (fstatat(dirfd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode) && depth > 0) {
            const int sub = open_own_directory(dirfd, name.c_str());
            if (sub >= 0) {
                remove_inside(sub, depth - 1);
                ::close(sub);
            }
            unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(dirfd, name.c_str(), 0);
        }
    }
}

} // namespace
#endif

void ScratchDirectory::remove() noexcept
{
    if (removed_) {
        return;
    }
    remove_tree(path_);
    stop::drop_folder(path_);
    removed_ = true;
}

void remove_tree(const std::filesystem::path& path) noexcept
{
#ifndef _WIN32
    // What a program left may be links to anywhere, or directories it made
    // unreadable: nothing is followed, and only what is ours is changed.
    try {
        const int fd = open_own_directory(AT_FDCWD, path.c_str());
        if (fd >= 0) {
            remove_inside(fd, 64);
            ::close(fd);
        }
        ::rmdir(path.c_str());
    } catch (const std::exception&) { // no memory for a name: left for the system to clear
    }
#else
    std::error_code error;
    if (std::filesystem::remove_all(path, error) == static_cast<std::uintmax_t>(-1)) {
        // Something in it was made unwritable or unreadable: give every
        // directory in it back to us (links are not followed), then again.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
        for (std::filesystem::recursive_directory_iterator
                 it(path, std::filesystem::directory_options::skip_permission_denied, error),
             end;
             !error && it != end; it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
            }
        }
        std::filesystem::remove_all(path, error);
    }
#endif
}

} // namespace sign_check
