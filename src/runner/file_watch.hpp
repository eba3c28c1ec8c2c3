// What a run has made in its folders, where no file system of the
// sandbox's own bounds it: an inotify watch on each folder, and on each
// folder made in one, counting the files and their bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sign_check {

class FileWatch {
  public:
    // Watches folders (those that do not exist are left out) for what is
    // made in them: more than files, or more than bytes in each folder on
    // average, is too much.
    FileWatch(const std::vector<std::string>& folders, std::uint64_t files, std::uint64_t bytes);
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;
    FileWatch(FileWatch&&) = delete;
    FileWatch& operator=(FileWatch&&) = delete;
    ~FileWatch();

    // Readable when something was made, written or removed; -1 if nothing
    // is watched.
    [[nodiscard]] int descriptor() const { return fd_; }

    // Takes what has happened since: true once the folders have held too
    // much (or once a folder made in them could not be watched, or the
    // kernel's queue ran over, either of which takes more than that).
    bool too_much();

  private:
    // Watches a folder made in a watched one, and the folders in it, and
    // counts what they already hold: what was made in them before the watch.
    void follow(const std::string& made_folder);
    // One event of the watch's: what happened (its mask), in which folder,
    // to what name there.
    void take(std::uint32_t event, int wd, std::string_view name);
    // A file's size now (or its blocks', if more), as the count has it.
    void measure(const std::string& path);
    void forget(const std::string& path);

    int fd_ = -1;
    std::uint64_t most_files_;
    std::uint64_t most_bytes_;
    std::uint64_t files_ = 0;
    std::uint64_t bytes_ = 0;
    bool over_ = false;
    std::map<int, std::string> folders_;         // by watch descriptor
    std::map<std::string, std::uint64_t> sizes_; // of the files measured, by path
};

} // namespace sign_check
