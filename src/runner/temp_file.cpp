#include "temp_file.hpp"

#include "stop.hpp"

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
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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
    // Where we are root, what runs in it runs as a user of its own, who must
    // get through to what is theirs in it, but cannot list it.
    static_cast<void>(chmod(name.c_str(), S_IRWXU | S_IXGRP | S_IXOTH));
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
    : path_(stop::add_folder([&root] { return create_unique_directory(root); }))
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

#ifndef _WIN32
namespace {

// Gives the directory name in dirfd (never a link: a link is not a
// directory here) back to us, as a program may have made it unreadable, and
// opens it.
int open_own_directory(int dirfd, const char* name)
{
    const int flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#ifdef __linux__
    // O_PATH opens even a directory of mode 0; through /proc the mode is
    // changed on that very directory, whatever is renamed meanwhile.
    const int path = openat(dirfd, name, flags | O_PATH);
    if (path < 0) {
        return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(path);
    static_cast<void>(chmod(self.c_str(), S_IRWXU));
    const int fd = openat(path, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(path);
    return fd;
#else
    static_cast<void>(fchmodat(dirfd, name, S_IRWXU, AT_SYMLINK_NOFOLLOW));
    return openat(dirfd, name, O_RDONLY | flags);
#endif
}

// Removes all that the directory open as dirfd holds, never following a
// link, at most depth levels down.
void remove_inside(int dirfd, int depth) // NOLINT(misc-no-recursion): depth bounds it
{
    const int listing = dup(dirfd);
    DIR* const dir = listing < 0 ? nullptr : fdopendir(listing);
    if (dir == nullptr) {
        if (listing >= 0) {
            ::close(listing);
        }
        return;
    }
    std::vector<std::string> names;
    // readdir_r is deprecated: readdir is safe on a stream of one's own.
    // cppcheck-suppress readdirCalled
    // NOLINTNEXTLINE(concurrency-mt-unsafe): a stream of this thread's own
    while (const dirent* entry = readdir(dir)) {
        const std::string name(static_cast<const char*>(entry->d_name));
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    for (const std::string& name : names) {
        struct stat info {};
        if (fstatat(dirfd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode) && depth > 0) {
            const int sub = open_own_directory(dirfd, name.c_str());
            if (sub >= 0) {
                remove_inside(sub, depth - 1);
                ::close(sub);
            }
            unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(dirfd, name.c_str(), 0);
        }
    }
}

} // namespace
#endif

void ScratchDirectory::remove() noexcept
{
    if (removed_) {
        return;
    }
    remove_tree(path_);
    stop::drop_folder(path_);
    removed_ = true;
}

void remove_tree(const std::filesystem::path& path) noexcept
{
#ifndef _WIN32
    // What a program left may be links to anywhere, or directories it made
    // unreadable: nothing is followed, and only what is ours is changed.
    try {
        const int fd = open_own_directory(AT_FDCWD, path.c_str());
        if (fd >= 0) {
            remove_inside(fd, 64);
            ::close(fd);
        }
        ::rmdir(path.c_str());
    } catch (const std::exception&) { // no memory for a name: left for the system to clear
    }
#else
    std::error_code error;
    if (std::filesystem::remove_all(path, error) == static_cast<std::uintmax_t>(-1)) {
        // Something in it was made unwritable or unreadable: give every
        // directory in it back to us (links are not followed), then again.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
        for (std::filesystem::recursive_directory_iterator
                 it(path, std::filesystem::directory_options::skip_permission_denied, error),
             end;
             !error && it != end; it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
            }
        }
        std::filesystem::remove_all(path, error);
    }
#endif
}

} // namespace sign_check
