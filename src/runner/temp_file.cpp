#include "temp_file.hpp"

#include <filesystem>
#include <fstream>
#include <ios>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <array>
#include <windows.h> // NOMINMAX and WIN32_LEAN_AND_MEAN: see CMakeLists.txt
#else
#include <cerrno>
#include <cstdlib>
#include <unistd.h>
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

} // namespace sign_check
