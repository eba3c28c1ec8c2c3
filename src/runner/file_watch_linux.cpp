#include "file_watch.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sign_check {
namespace {

constexpr std::uint32_t made = IN_CREATE | IN_MOVED_TO;
constexpr std::uint32_t gone = IN_DELETE | IN_MOVED_FROM;
constexpr std::uint32_t mask = made | gone | IN_MODIFY | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr int deepest = 64; // folders in folders: more is too many already

} // namespace

FileWatch::FileWatch(const std::vector<std::string>& folders, std::uint64_t files,
                     std::uint64_t bytes)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), most_files_(files), most_bytes_(bytes)
{
    if (fd_ < 0) {
        return;
    }
    for (const std::string& folder : folders) {
        const int wd = folder.empty() ? -1 : inotify_add_watch(fd_, folder.c_str(), mask);
        if (wd >= 0) {
            folders_.emplace(wd, folder);
        }
    }
    most_bytes_ *= folders_.size();
    if (folders_.empty()) {
        close(fd_);
        fd_ = -1;
    }
}

FileWatch::~FileWatch()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

void FileWatch::measure(const std::string& path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return;
    }
    constexpr std::uint64_t block = 512;
    const std::uint64_t size = std::max(static_cast<std::uint64_t>(info.st_size),
                                        static_cast<std::uint64_t>(info.st_blocks) * block);
    std::uint64_t& known = sizes_[path];
    bytes_ = bytes_ - known + size;
    known = size;
}

void FileWatch::forget(const std::string& path)
{
    const auto known = sizes_.find(path);
    if (known != sizes_.end()) {
        bytes_ -= known->second;
        sizes_.erase(known);
    }
}

void FileWatch::follow(const std::string& made_folder)
{
    // What is counted twice (made between a watch and the read of its
    // folder) counts against the run: the count errs on the side of too much.
    std::vector<std::pair<std::string, int>> to_read{{made_folder, 1}};
    while (!to_read.empty() && !over_) {
        const auto [folder, depth] = to_read.back();
        to_read.pop_back();
        const int wd = depth < deepest ? inotify_add_watch(fd_, folder.c_str(), mask) : -1;
        if (wd < 0) {
            // Gone again already is nothing; anything else is a way round the count.
            over_ = depth >= deepest || errno != ENOENT;
            continue;
        }
        folders_[wd] = folder;
        DIR* dir = opendir(folder.c_str());
        if (dir == nullptr) {
            continue;
        }
        // readdir_r is deprecated: readdir is safe on a stream of one's own.
        // cppcheck-suppress readdirCalled
        // NOLINTNEXTLINE(concurrency-mt-unsafe): a stream of our own
        while (const dirent* entry = readdir(dir)) {
            const std::string_view name(static_cast<const char*>(entry->d_name));
            if (name == "." || name == "..") {
                continue;
            }
            std::string inner = folder;
            inner.append("/").append(name);
            if (++files_ > most_files_) {
                over_ = true;
                break;
            }
            if (entry->d_type == DT_DIR) {
                to_read.emplace_back(std::move(inner), depth + 1);
            } else {
                measure(inner);
            }
        }
        closedir(dir);
    }
}

void FileWatch::take(std::uint32_t event, int wd, std::string_view name)
{
    const auto folder = folders_.find(wd);
    if ((event & IN_Q_OVERFLOW) != 0U) {
        over_ = true;
        return;
    }
    if (folder == folders_.end()) {
        return;
    }
    if ((event & IN_IGNORED) != 0U) {
        folders_.erase(folder);
        return;
    }
    std::string path = folder->second;
    path.append("/").append(name);
    if ((event & made) != 0U) {
        ++files_;
        if ((event & IN_ISDIR) != 0U) {
            follow(path);
        } else {
            measure(path);
        }
    } else if ((event & gone) != 0U) {
        files_ -= files_ > 0 ? 1 : 0;
        forget(path);
    } else if ((event & IN_MODIFY) != 0U) {
        measure(path);
    }
}

bool FileWatch::too_much()
{
    alignas(inotify_event) std::array<char, 16384> buffer{};
    while (fd_ >= 0 && !over_) {
        const ssize_t got = read(fd_, buffer.data(), buffer.size());
        if (got <= 0) {
            break; // nothing more now (EAGAIN)
        }
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            take(event.mask, event.wd, std::string_view(buffer.data() + at + sizeof event));
            at += sizeof event + event.len;
        }
        over_ = over_ || files_ > most_files_ || bytes_ > most_bytes_;
    }
    return over_;
}

} // namespace sign_check
