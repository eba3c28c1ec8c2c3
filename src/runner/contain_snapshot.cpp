// A snapshot of a run's fresh folders: every entry in them, what it is, its
// owner and times, and their free space, taken before and after a run to
// see whether it left them as it found them.

#include "contain.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace sign_check::contain {

int open_folder(int at, const char* path)
{
    // Read, a folder's access time would change the snapshot after it.
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = openat(at, path, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) {
        return fd;
    }
    return openat(at, path, flags); // not ours: without O_NOATIME
}

std::vector<std::string> names_in(DIR* dir, std::size_t most)
{
    std::vector<std::string> names;
    // readdir_r is deprecated: readdir is safe on a stream of one's own.
    // cppcheck-suppress readdirCalled
    // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread here
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name(static_cast<const char*>(entry->d_name));
        if (names.size() >= most) {
            break;
        }
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// More than this, and the run made a lot: its namespaces are not used again.
constexpr std::size_t most_entries = 256;

// What is kept of an entry: where bound there, only which it is (what is
// bound there is not the run's to change); else what it is, its owner,
// size, links and times.
std::array<long long, 13> fields_of(const struct stat& info, bool ours)
{
    if (!ours) {
        return {static_cast<long long>(info.st_dev), static_cast<long long>(info.st_ino)};
    }
    return {static_cast<long long>(info.st_dev),
            static_cast<long long>(info.st_ino),
            static_cast<long long>(info.st_mode),
            static_cast<long long>(info.st_uid),
            static_cast<long long>(info.st_gid),
            static_cast<long long>(info.st_size),
            static_cast<long long>(info.st_nlink),
            info.st_atim.tv_sec,
            info.st_atim.tv_nsec,
            info.st_mtim.tv_sec,
            info.st_mtim.tv_nsec,
            info.st_ctim.tv_sec,
            info.st_ctim.tv_nsec};
}

// A folder's extended attributes (names and values, ACLs among them) and
// inode flags: changed within one tick of the file system's clock, they
// would leave its times as they were.  Nothing where they cannot be read.
std::optional<std::string> attributes_of(int fd)
{
    int flags = 0;
    std::string text = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? std::to_string(flags) : "-";
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size <= 0) {
        return size == 0 || errno == ENOTSUP ? std::optional(text) : std::nullopt;
    }
    std::string names(static_cast<std::size_t>(size), '\0');
    if (flistxattr(fd, names.data(), names.size()) != size) {
        return std::nullopt;
    }
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = names.find('\0', at);
        if (end == std::string::npos) {
            return std::nullopt;
        }
        const std::string name = names.substr(at, end - at);
        at = end + 1;
        const ssize_t length = fgetxattr(fd, name.c_str(), nullptr, 0);
        std::string value(static_cast<std::size_t>(std::max<ssize_t>(length, 0)), '\0');
        if (length < 0 || fgetxattr(fd, name.c_str(), value.data(), value.size()) != length) {
            return std::nullopt;
        }
        text += ' ';
        text += name;
        text += '=';
        text += std::to_string(length);
        text += ':';
        text += value;
    }
    return text;
}

// What is in the folder that fd is open on (and is then closed), and in
// the folders in it, in the file system dev, without following a link or
// going into a mount; the folder's own entry (entries[at]) is taken once
// its names are read, whose reading may change its access time.
void look_into(int fd, std::size_t at, dev_t dev, Snapshot& snapshot)
{
    std::vector<std::pair<int, std::size_t>> pending{{fd, at}};
    while (!pending.empty()) {
        const auto [opened, own] = pending.back();
        pending.pop_back();
        DIR* dir = fdopendir(opened);
        if (dir == nullptr) {
            close(opened);
            snapshot.whole = false;
            continue;
        }
        const std::vector<std::string> names = names_in(dir, most_entries + 1);
        struct stat folder {};
        std::optional<std::string> attributes = attributes_of(dirfd(dir));
        if (fstat(dirfd(dir), &folder) < 0 || !attributes) {
            snapshot.whole = false;
        } else {
            snapshot.entries[own].fields = fields_of(folder, true);
            snapshot.entries[own].attributes = std::move(*attributes);
        }
        for (const std::string& name : names) {
            struct stat info {};
            if (snapshot.entries.size() >= most_entries ||
                fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) < 0) {
                snapshot.whole = false;
                break;
            }
            const bool ours = info.st_dev == dev;
            snapshot.entries.push_back(
                {snapshot.entries[own].path + "/" + name, fields_of(info, ours), {}});
            if (ours && S_ISDIR(info.st_mode)) {
                const int inner = open_folder(dirfd(dir), name.c_str());
                if (inner < 0) {
                    snapshot.whole = false;
                    break;
                }
                pending.emplace_back(inner, snapshot.entries.size() - 1);
            }
        }
        closedir(dir);
    }
}

} // namespace

Snapshot snapshot_of(const std::vector<std::string>& folders, const std::string& directory)
{
    Snapshot snapshot;
    std::vector<std::string> all = folders;
    all.push_back(directory);
    for (const std::string& folder : all) {
        const int fd = open_folder(AT_FDCWD, folder.c_str());
        struct stat info {};
        struct statvfs space {};
        if (fd < 0 || fstat(fd, &info) < 0 || fstatvfs(fd, &space) < 0) {
            if (fd >= 0) {
                close(fd);
            }
            snapshot.whole = false;
            return snapshot;
        }
        snapshot.entries.push_back({folder, {}, {}});
        snapshot.free.push_back({space.f_bfree, space.f_ffree});
        look_into(fd, snapshot.entries.size() - 1, info.st_dev, snapshot);
    }
    return snapshot;
}

namespace {

// The free space of each folder, or nothing where one cannot be asked.
std::optional<std::vector<std::array<unsigned long long, 2>>>
free_space_of(const std::vector<std::string>& folders, const std::string& directory)
{
    std::vector<std::array<unsigned long long, 2>> free;
    std::vector<std::string> all = folders;
    all.push_back(directory);
    for (const std::string& folder : all) {
        struct statvfs space {};
        if (statvfs(folder.c_str(), &space) < 0) {
            return std::nullopt;
        }
        free.push_back({space.f_bfree, space.f_ffree});
    }
    return free;
}

// Whether the time of fields (at: its seconds, then nanoseconds) is before
// since.
bool older(const std::array<long long, 13>& fields, std::size_t at, const timespec& since)
{
    return fields.at(at) < since.tv_sec ||
           (fields.at(at) == since.tv_sec && fields.at(at + 1) < since.tv_nsec);
}

} // namespace

bool unchanged(const Snapshot& before, const std::vector<std::string>& folders,
               const std::string& directory, const timespec& since)
{
    if (!before.whole) {
        return false;
    }
    // An entry of ours has its mode set (its type); one bound there, only
    // which it is.  A change made in the clock's tick that last changed an
    // entry would leave its times as they were: then every name is read.
    const auto ours = [](const Snapshot::Entry& entry) { return entry.fields[2] != 0; };
    if (!std::all_of(before.entries.begin(), before.entries.end(), [&](const auto& entry) {
            return !ours(entry) ||
                   (older(entry.fields, 9, since) && older(entry.fields, 11, since));
        })) {
        return before == snapshot_of(folders, directory);
    }
    return std::all_of(before.entries.begin(), before.entries.end(),
                       [&ours](const Snapshot::Entry& entry) {
                           struct stat info {};
                           return lstat(entry.path.c_str(), &info) == 0 &&
                                  fields_of(info, ours(entry)) == entry.fields;
                       }) &&
           free_space_of(folders, directory) == before.free;
}

} // namespace sign_check::contain
