#include "temp_file.hpp"

#include <algorithm>
#include <cstdint>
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
    : path_(create_unique_directory(root))
{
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

void ScratchDirectory::remove() noexcept
{
    if (removed_) {
        return;
    }
    std::error_code error;
    if (std::filesystem::remove_all(path_, error) == static_cast<std::uintmax_t>(-1)) {
        // Something in it was made unwritable or unreadable: give every
        // directory in it back to us (links are not followed), then again.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
        for (std::filesystem::recursive_directory_iterator
                 it(path_, std::filesystem::directory_options::skip_permission_denied, error),
             end;
             !error && it != end; it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
            }
        }
        std::filesystem::remove_all(path_, error);
    }
    removed_ = true;
}

} // namespace sign_check
