// A temporary file, removed again when it goes out of scope.  The tests and
// the start-up benchmark both use it.
#pragma once

#include <string>
#include <string_view>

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

} // namespace sign_check
