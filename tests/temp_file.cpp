/*
 * Makes a uniquely named file in the system's temporary folder, filled with the given bytes, which
 * can be read back whole and is removed with its object.
 */
#include "temp_file.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <unistd.h>

namespace sign_check_test {

TempFile::TempFile(std::string_view contents)
{
    std::string name = (std::filesystem::temp_directory_path() / "sign-check-XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "mkstemp");
    }
    path_ = name;
    // write() may take only part of the bytes; the loop goes on with the rest.
    while (!contents.empty()) {
        const ssize_t n = write(fd, contents.data(), contents.size());
        if (n < 0) {
            // Kept first, because close() may change errno.
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "write " + path_);
        }
        contents.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

TempFile::~TempFile()
{
    // Keeps the destructor from throwing if the file is already gone.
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

} // namespace sign_check_test
