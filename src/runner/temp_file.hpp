// A temporary file, removed again when it goes out of scope.  The tests and
// the start-up benchmark both use it.  And a scratch directory, each run's
// own working directory.
#pragma once

#include <filesystem>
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

  private:
    std::filesystem::path path_;
    bool removed_ = false;
};

// Removes path and all it holds, even what was made unwritable in it;
// nothing is followed out of it.
void remove_tree(const std::filesystem::path& path) noexcept;

} // namespace sign_check
