// Standard input that the caller shares: the program gets a copy of the
// caller's own descriptor of a regular file, and with it the file offset, as
// in `{ sign-check; sign-check; } <file`.  The program reads no further than
// the end of its number, so the rest is left for whoever reads next.

#include "child_process.hpp"
#include "dialogue.hpp"
#include "temp_file.hpp"

#include <gtest/gtest.h>

#if defined(_WIN32) || defined(__APPLE__)
namespace sign_check {
namespace {

// Where the C library leaves the offset of a file it read from is its own
// affair: the GNU C library and musl set it back, at exit, to just past what
// the program used; Apple's and Microsoft's leave it past all they read ahead.
TEST(SharedInput, LeavesTheRestUnread)
{
#ifdef _WIN32
    GTEST_SKIP() << "an inherited handle shares the file pointer, but Microsoft's C runtime "
                    "reads ahead and leaves it there";
#else
    GTEST_SKIP() << "Apple's C library does not set a read stream's file offset back at exit";
#endif
}

} // namespace
} // namespace sign_check
#else
#include <cerrno>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace sign_check {
namespace {

// A file the test itself holds open for reading.
class OpenFile {
  public:
    explicit OpenFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), path);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    OpenFile(OpenFile&&) = delete;
    OpenFile& operator=(OpenFile&&) = delete;
    ~OpenFile() { ::close(fd_); }

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] off_t offset() const { return lseek(fd_, 0, SEEK_CUR); }

  private:
    int fd_;
};

// One run with the shared file as standard input; its whole output.
std::string run_on(const OpenFile& input)
{
    Child child(program(), Stdio::shared(input.fd()), Stdio::pipe(), test_limits());
    EXPECT_TRUE(exited_with_0(child.finish()));
    EXPECT_EQ(child.err(), "");
    return child.out();
}

// The dialogue's leftovers.
class SharedInput : public ::testing::TestWithParam<Leftover> {};

TEST_P(SharedInput, LeavesTheRestUnread)
{
    const TempFile file(GetParam().contents);
    const OpenFile input(file.path());
    EXPECT_EQ(run_on(input), dialogue(GetParam().verdict));
    EXPECT_EQ(input.offset(), GetParam().offset);
}

INSTANTIATE_TEST_SUITE_P(Leftovers, SharedInput, ::testing::ValuesIn(leftovers()),
                         [](const ::testing::TestParamInfo<Leftover>& param) {
                             return std::string(param.param.name);
                         });

TEST(SharedInputInTurn, EachRunReadsItsOwnNumber)
{
    const TempFile file("4\n-9\n");
    const OpenFile input(file.path());
    EXPECT_EQ(run_on(input), dialogue(positive));
    EXPECT_EQ(run_on(input), dialogue(negative));
}

} // namespace
} // namespace sign_check
#endif
