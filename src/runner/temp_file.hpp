// A temporary file, removed again when it goes out of scope.  The tests and
// the start-up benchmark both use it.  And a scratch directory, each run's
// own working directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sign_check {

class TempFile {
  public:
    explicit TempFile(std::string_view contents = {});
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    TempFile(TempFile&&) = delete;
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile();

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string contents() const;

  private:
    std::string path_;
};

// A new, empty directory under root (empty: the temporary directory), removed
// again with all it holds when it goes out of scope, or by remove().
class ScratchDirectory {
  public:
    explicit ScratchDirectory(const std::filesystem::path& root = {});

    // One under root that an earlier run gave back as it was made (see
    // give_back()), or else a new one.  POSIX; elsewhere always a new one.
    static std::unique_ptr<ScratchDirectory> take(const std::filesystem::path& root = {});
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ScratchDirectory(ScratchDirectory&&) = delete;
    ScratchDirectory& operator=(ScratchDirectory&&) = delete;
    ~ScratchDirectory();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // The names of what it holds, sorted.
    [[nodiscard]] std::vector<std::string> contents() const;

    // Removes it with all it holds, even what was made unwritable in it.
    void remove() noexcept;

    // The names of what it holds, sorted, as contents(); then it goes.  One
    // from take() that holds nothing, and in which nothing has changed since
    // it was made (no entry made and removed again, no mode, owner,
    // attribute or time set: its inode's change time is the same), is kept
    // for a later take(); any other is removed.  Where that time is older
    // than the clock's tick in which it was taken, it alone says so.
    std::vector<std::string> give_back();

#ifndef _WIN32
    // What take() knows of one as it was made: no other kind of folder
    // comes back to be taken again.
    struct AsMade {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint32_t mode = 0;
        std::int64_t changed_ns = 0; // its inode's change time
    };
    // One that take() takes again.
    ScratchDirectory(std::filesystem::path root, std::filesystem::path path, const AsMade& made);
#endif

  private:
    std::filesystem::path path_;
    bool removed_ = false;
#ifndef _WIN32
    std::filesystem::path root_;   // from take(): as given to it
    std::optional<AsMade> made_;   // from take(), while it may be given back
    std::int64_t taken_at_ns_ = 0; // by the clock that stamps a change time
#endif
};

// Removes path and all it holds, even what was made unwritable in it;
// nothing is followed out of it.
void remove_tree(const std::filesystem::path& path) noexcept;

} // namespace sign_check
