#include "submissions.hpp"

#include "child_process.hpp"
#include "run.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace sign_check::verify {
namespace {

namespace fs = std::filesystem;

enum class Language { none, c, cxx };

// How much of a learner's folder the compiler is given a copy of, and how
// much of a source is looked into for main.
constexpr std::uintmax_t most_in_a_file = std::uintmax_t{8} << 20U;
constexpr std::uintmax_t most_to_copy = std::uintmax_t{64} << 20U;
constexpr std::size_t most_files = 1000;

// Decided by the extension alone, and case counts: ".c" is C but ".C" is C++. Headers give none,
// so they are never taken as sources themselves.
Language language_of(const fs::path& file)
{
    const std::string extension = file.extension().string();
    if (extension == ".c") {
        return Language::c;
    }
    constexpr std::array<std::string_view, 5> cxx = {".cc", ".cpp", ".cxx", ".c++", ".C"};
    return std::find(cxx.begin(), cxx.end(), extension) != cxx.end() ? Language::cxx
                                                                     : Language::none;
}

// A file shorter than count gives what it has, and one that cannot be opened gives an empty
// string, which matches no kind of program.
std::string first_bytes(const fs::path& file, std::size_t count)
{
    std::ifstream in(file, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

// A program by its first bytes: ELF, Mach-O (either byte order, 32 or 64
// bits, or universal), PE (its MS-DOS stub), or a script.
bool is_program(const fs::path& file)
{
    const std::string start = first_bytes(file, 4);
    // "\x7f" and "ELF" are separate literals because E is a hex digit and would be read as part of
    // the escape.
    constexpr std::array<std::string_view, 6> magics = {
        std::string_view("\x7f"
                         "ELF"),
        std::string_view("\xfe\xed\xfa\xce"),
        std::string_view("\xfe\xed\xfa\xcf"),
        std::string_view("\xce\xfa\xed\xfe"),
        std::string_view("\xcf\xfa\xed\xfe"),
        std::string_view("\xca\xfe\xba\xbe"),
    };
    // The magics are four bytes and must equal the whole of start; "MZ" and "#!" are two, so only
    // the beginning is compared. A shorter file simply fails to match.
    return std::find(magics.begin(), magics.end(), start) != magics.end() ||
           start.compare(0, 2, "MZ") == 0 || start.compare(0, 2, "#!") == 0;
}

// The text with comments, string and character literals blanked out, so
// that a word found in it is code.
std::string code_only(const std::string& text)
{
    // Blanks replace characters one for one, so the length stays the same and words on either side
    // of a comment do not run together.
    std::string code = text;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code.compare(i, 2, "//") == 0) {
            for (; i < code.size() && code[i] != '\n'; ++i) {
                code[i] = ' ';
            }
        } else if (code.compare(i, 2, "/*") == 0) {
            const std::size_t end = std::min(code.find("*/", i + 2), code.size() - 2) + 2;
            std::fill(code.begin() + static_cast<std::ptrdiff_t>(i),
                      code.begin() + static_cast<std::ptrdiff_t>(end), ' ');
            // The loop's own ++i then moves to the first character after the comment.
            i = end - 1;
        } else if (code[i] == '"' || code[i] == '\'') {
            const char quote = code[i];
            // A newline ends the literal as well, so a stray quote, such as an apostrophe in an
            // #error line, blanks no more than the rest of its line.
            for (++i; i < code.size() && code[i] != quote && code[i] != '\n'; ++i) {
                // Blanks the backslash and steps onto the character it escapes, which is blanked
                // next; otherwise the \" in "a\"b" would be taken for the closing quote.
                if (code[i] == '\\' && i + 1 < code.size()) {
                    code[i++] = ' ';
                }
                code[i] = ' ';
            }
        }
    }
    return code;
}

bool is_word_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Where the word is in the code, from from on, as a whole word.
std::size_t find_word(const std::string& code, std::string_view word, std::size_t from = 0)
{
    for (std::size_t at = code.find(word, from); at != std::string::npos;
         at = code.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        if ((at == 0 || !is_word_char(code[at - 1])) &&
            (end == code.size() || !is_word_char(code[end]))) {
            return at;
        }
    }
    return std::string::npos;
}

// Whether the source has the word main followed by '(': it holds a whole
// program, so that it stands alone in a folder of learners' files.
bool defines_main(const fs::path& source)
{
    const std::string code = code_only(first_bytes(source, most_in_a_file));
    for (std::size_t at = find_word(code, "main"); at != std::string::npos;
         at = find_word(code, "main", at + 1)) {
        const std::size_t next = code.find_first_not_of(" \t\r\n", at + 4);
        if (next != std::string::npos && code[next] == '(') {
            return true;
        }
    }
    return false;
}

// Hidden entries such as .git, and the __MACOSX folder that macOS puts in zip archives, whose
// contents are not the learner's work.
bool passed_over(const fs::path& entry)
{
    const std::string name = entry.filename().string();
    return name.empty() || name.front() == '.' || name == "__MACOSX";
}

// A regular file or a folder, following links; false for what cannot be read.
bool is_file(const fs::path& path)
{
    // The overload with an error code does not throw; a failure gives false.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool is_folder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

std::string mebibytes(std::uintmax_t bytes)
{
    return std::to_string((bytes + (std::uintmax_t{1} << 20U) - 1) >> 20U) + " MiB";
}

// Whether path, as it really is, is inside folder (as it really is).
bool inside(const fs::path& path, const fs::path& folder)
{
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// Why an entry of a folder (a learner's, or a class's: whose) is not to be
// read, if it is not: it is neither a regular file nor a folder, or it is a
// link that leads out of the folder, as the folder really is (real).  A
// broken link is nothing at all, and no reason.
std::string refusal(const fs::path& entry, const fs::path& real, const char* whose)
{
    std::error_code error;
    fs::file_status status = fs::symlink_status(entry, error);
    if (!error && fs::is_symlink(status)) {
        const fs::path target = fs::canonical(entry, error);
        if (error) {
            return {};
        }
        if (!inside(target, real)) {
            return std::string("a link that leads out of the ") + whose + " folder";
        }
        status = fs::status(target, error);
    }
    if (error || fs::is_regular_file(status) || fs::is_directory(status)) {
        return {};
    }
    return "not a regular file";
}

// A folder or file as it really is: absolute, links resolved; as given,
// made absolute, where it cannot be (it is not there).
fs::path real_folder(const fs::path& folder)
{
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    return error ? fs::absolute(folder) : real;
}

// The entries of a folder that are not passed over, sorted.
std::vector<fs::path> entries(const fs::path& folder)
{
    std::vector<fs::path> found;
    std::error_code error;
    // A folder that cannot be opened gives an empty list, and an error on the way ends the list
    // early. The sort is needed because directory order is unspecified.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!passed_over(it->path())) {
            found.push_back(it->path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Whether a file is a submission of its own: a source or a program.
bool to_check(const fs::path& file)
{
    return language_of(file) != Language::none || is_program(file);
}

// The name of a folder as given, "class/ada/" and "." included.
std::string folder_name(const fs::path& folder)
{
    std::error_code error;
    // "class/ada/" has an empty last part and "." names nothing, so the path is made absolute and
    // resolved first. A root folder still has no name, and is then shown as it was given.
    const fs::path full = fs::weakly_canonical(fs::absolute(folder), error);
    const fs::path name = (error ? folder.lexically_normal() : full).filename();
    return name.empty() ? folder.string() : name.string();
}

Submission from_file(const fs::path& file)
{
    Submission submission;
    submission.name = file.stem().string();
    submission.given = file;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (language_of(file) != Language::none && !error && size > most_in_a_file) {
        submission.nothing_to_check =
            mebibytes(size) + ", more than a source may have (" + mebibytes(most_in_a_file) + ")";
    } else if (language_of(file) != Language::none) {
        submission.sources = {fs::absolute(file)};
        submission.folder = fs::absolute(file).parent_path();
        submission.files = {file.filename()};
    } else if (is_program(file)) {
        submission.program = real_folder(file);
    } else {
        submission.nothing_to_check = "not a C or C++ source (.c .cc .cpp .cxx), nor a program";
    }
    return submission;
}

std::string names_of(const std::vector<fs::path>& files, const fs::path& folder)
{
    std::string names;
    for (const fs::path& file : files) {
        names += (names.empty() ? "" : ", ") + file.lexically_relative(folder).generic_string();
    }
    return names;
}

// What of a learner's folder is read: each file (what a link in it leads
// to, in it), folders gone through, and the first entry that is refused,
// with why.  Names passed over are not seen.
template <typename Visit>
std::string walk(const fs::path& folder, std::error_code& error, const Visit& visit)
{
    const fs::path real = real_folder(folder);
    fs::recursive_directory_iterator it(folder, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        if (passed_over(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string why = refusal(it->path(), real, "learner's");
        if (!why.empty()) {
            return it->path().lexically_relative(folder).generic_string() + ": " + why;
        }
        if (is_file(it->path())) {
            visit(it->path());
        }
    }
    return {};
}

// Why a learner's folder is not compiled from, where it is not; else empty.
std::string refused_because(const std::error_code& error, const std::string& why_not,
                            const std::string& too_big, bool too_much)
{
    if (error) {
        return "its folder cannot be read: " + error.message();
    }
    if (!why_not.empty() || !too_big.empty()) {
        return !why_not.empty() ? why_not : too_big;
    }
    return too_much ? "more to compile from than " + std::to_string(most_files) + " files or " +
                          mebibytes(most_to_copy) + " in its folder"
                    : std::string();
}

// One learner's folder: its sources anywhere in it, else its one program.
// With sources, its files to copy for the compiler: all but programs.
Submission from_folder(const fs::path& folder, std::string name)
{
    Submission submission;
    submission.name = std::move(name);
    submission.given = folder;
    submission.folder = fs::absolute(folder);
    std::vector<fs::path> programs;
    std::uintmax_t to_copy = 0;
    std::string too_big; // a source
    std::error_code error;
    const std::string why_not = walk(folder, error, [&](const fs::path& file) {
        const bool source = language_of(file) != Language::none;
        if (!source && is_program(file)) {
            programs.push_back(file);
            return;
        }
        std::error_code unknown;
        const std::uintmax_t size = fs::file_size(file, unknown);
        const fs::path relative = file.lexically_relative(folder);
        if (!unknown && size > most_in_a_file) {
            if (source && too_big.empty()) {
                too_big = relative.generic_string() + ": " + mebibytes(size) +
                          ", more than a source may have (" + mebibytes(most_in_a_file) + ")";
            }
            return;
        }
        if (source) {
            submission.sources.push_back(fs::absolute(file));
        }
        submission.files.push_back(relative);
        to_copy += unknown ? 0 : size;
    });
    std::sort(submission.sources.begin(), submission.sources.end());
    std::sort(submission.files.begin(), submission.files.end());
    std::sort(programs.begin(), programs.end());
    const bool too_much = submission.files.size() > most_files || to_copy > most_to_copy;
    if (std::string because =
            refused_because(error, why_not, too_big, too_much && !submission.sources.empty());
        !because.empty()) {
        submission.sources.clear();
        submission.files.clear();
        submission.nothing_to_check = std::move(because);
    } else if (!submission.sources.empty()) {
        // The sources are what was asked for; a program beside them may
        // have been built from other ones, or for another system.
    } else if (programs.size() == 1) {
        submission.files.clear();
        submission.program = programs.front();
    } else if (programs.empty()) {
        submission.nothing_to_check = "no C or C++ source and no program in its folder";
    } else {
        submission.nothing_to_check =
            "no source, and more than one program: " + names_of(programs, folder) +
            "; which is it?";
    }
    return submission;
}

// What of a whole program a folder holds, directly or deeper.
struct Wholes {
    std::size_t programs = 0;
    std::size_t mains = 0; // sources that define main
};

Wholes wholes_in(const fs::path& folder, bool deeper)
{
    Wholes wholes;
    const auto count = [&wholes](const fs::path& file) {
        if (!is_file(file)) {
            return;
        }
        if (language_of(file) != Language::none) {
            wholes.mains += defines_main(file) ? 1U : 0U;
        } else {
            wholes.programs += is_program(file) ? 1U : 0U;
        }
    };
    if (!deeper) {
        const fs::path real = real_folder(folder);
        for (const fs::path& entry : entries(folder)) {
            if (refusal(entry, real, "class").empty()) {
                count(entry);
            }
        }
        return wholes;
    }
    std::error_code error;
    walk(folder, error, count);
    return wholes;
}

// Whether a folder given holds learners rather than being one learner's.
bool is_class(const fs::path& folder, const std::vector<fs::path>& inside)
{
    const Wholes here = wholes_in(folder, false);
    if (here.programs > 1 || here.mains > 1) {
        return true;
    }
    const bool alone_here = here.programs + here.mains > 0;
    const fs::path real = real_folder(folder);
    return std::any_of(inside.begin(), inside.end(), [alone_here, &real](const fs::path& entry) {
        if (!is_folder(entry) || !refusal(entry, real, "class").empty()) {
            return false;
        }
        const Wholes below = wholes_in(entry, true);
        return below.mains > 0 || (!alone_here && below.programs > 0);
    });
}

Submission refused(const fs::path& path, std::string name, std::string why)
{
    Submission submission;
    submission.name = std::move(name);
    submission.given = path;
    submission.nothing_to_check = std::move(why);
    return submission;
}

void add_path(const fs::path& given, std::vector<Submission>& found)
{
    // Every link in a path given is resolved once, here: its learners are
    // found, compiled, run and reported by the path as it really is,
    // absolute, whatever folder the checker runs from and whatever link
    // leads to a class.
    const fs::path path = real_folder(given);
    if (is_file(path)) {
        found.push_back(from_file(path));
        // A learner's file is named as given, not by what a link to it leads to.
        found.back().name = given.stem().string();
        return;
    }
    if (!is_folder(path)) {
        std::error_code error;
        const bool there = fs::exists(path, error);
        found.push_back(refused(path, path.stem().string(),
                                there ? "not a regular file" : "no such file or folder"));
        found.back().not_found = !there;
        return;
    }
    const std::vector<fs::path> listed = entries(path);
    if (!is_class(path, listed)) {
        found.push_back(from_folder(path, folder_name(path)));
        return;
    }
    const fs::path real = real_folder(path);
    for (const fs::path& entry : listed) {
        // A learner's of the class, were it not refused.
        const bool learner = is_folder(entry) || language_of(entry) != Language::none ||
                             (is_file(entry) && is_program(entry));
        if (std::string why = refusal(entry, real, "class"); !why.empty()) {
            if (learner) {
                found.push_back(
                    refused(entry, (is_folder(entry) ? entry.filename() : entry.stem()).string(),
                            std::move(why)));
            }
        } else if (is_folder(entry)) {
            found.push_back(from_folder(entry, entry.filename().string()));
        } else if (is_file(entry) && to_check(entry)) {
            found.push_back(from_file(entry));
        }
    }
}

// Learners of one name: the first keeps it, the next are NAME (2), NAME (3)
// in the order found, each number one that no other learner's name is.
void tell_apart(std::vector<Submission>& found)
{
    std::map<std::string, int> uses;
    for (const Submission& submission : found) {
        ++uses[submission.name];
    }
    std::map<std::string, int> next;
    for (Submission& submission : found) {
        if (uses[submission.name] < 2) {
            continue;
        }
        submission.shared_name = submission.name;
        int& n = next[submission.name];
        if (n++ == 0) {
            continue;
        }
        std::string name;
        do {
            name = submission.shared_name + " (" + std::to_string(n) + ")";
        } while (uses.count(name) > 0 && ++n > 0);
        uses[name] = 1;
        submission.name = name;
    }
}

} // namespace

Streams streams_of(const std::vector<fs::path>& sources)
{
    constexpr std::array<std::string_view, 4> iostreams = {"cin", "cout", "getline", "endl"};
    constexpr std::array<std::string_view, 8> stdio = {"scanf",   "printf", "puts",  "getchar",
                                                       "putchar", "fgets",  "fputs", "fflush"};
    bool uses_iostreams = false;
    bool uses_stdio = false;
    for (const fs::path& source : sources) {
        const std::string code = code_only(first_bytes(source, most_in_a_file));
        const auto in_code = [&code](std::string_view word) {
            return find_word(code, word) != std::string::npos;
        };
        uses_iostreams = uses_iostreams || std::any_of(iostreams.begin(), iostreams.end(), in_code);
        uses_stdio = uses_stdio || std::any_of(stdio.begin(), stdio.end(), in_code);
    }
    if (uses_iostreams == uses_stdio) {
        return uses_iostreams ? Streams::both : Streams::unknown;
    }
    return uses_iostreams ? Streams::iostreams : Streams::stdio;
}

std::vector<Submission> collect(const std::vector<std::filesystem::path>& paths)
{
    std::vector<Submission> found;
    for (const fs::path& path : paths) {
        add_path(path, found);
    }
    tell_apart(found);
    return found;
}

namespace {

#ifdef _WIN32
constexpr char path_separator = ';';
constexpr const char* null_device = "NUL";
constexpr const char* program_suffix = ".exe";
#else
constexpr char path_separator = ':';
constexpr const char* null_device = "/dev/null";
constexpr const char* program_suffix = "";
#endif

bool is_executable(const fs::path& file)
{
#ifdef _WIN32
    return is_file(file);
#else
    // Folders can have the execute bit too, where it means that they may be entered, so is_file
    // has to come first.
    return is_file(file) && access(file.c_str(), X_OK) == 0;
#endif
}

// A variable of our environment, or fallback when it is unset or blank.
std::string variable_or(const char* name, const char* fallback)
{
    const char* const value = std::getenv(name); // NOLINT(concurrency-mt-unsafe): read only
    const std::string text = value != nullptr ? value : "";
    // A blank value counts as unset; otherwise the command would begin with its first option, and
    // that would be taken for the compiler.
    return text.find_first_not_of(" \t") == std::string::npos ? fallback : text;
}

bool mentions_error(std::string line)
{
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Linkers may report "undefined reference" or "multiple definition" without the word error, so
    // these are looked for as well.
    return line.find("error") != std::string::npos || line.find("undefined") != std::string::npos ||
           line.find("multiple definition") != std::string::npos;
}

// The compiler and its arguments for one submission.
std::vector<std::string> command_for(const std::vector<std::string>& words,
                                     const std::vector<fs::path>& sources, const fs::path& output)
{
    // A placeholder must be a word of its own; "-o{output}" is passed on unchanged. "cc -O2" has
    // none, so it becomes "cc -O2 a.c -o out".
    std::vector<std::string> command;
    const auto add_sources = [&command, &sources] {
        std::transform(sources.begin(), sources.end(), std::back_inserter(command),
                       [](const fs::path& source) { return source.string(); });
    };
    // Either placeholder turns off the ending added below, so a command that uses one should name
    // both.
    bool placed = false;
    for (const std::string& word : words) {
        if (word == "{sources}") {
            placed = true;
            add_sources();
        } else if (word == "{output}") {
            placed = true;
            command.push_back(output.string());
        } else {
            command.push_back(word);
        }
    }
    if (!placed) {
        add_sources();
        command.insert(command.end(), {"-o", output.string()});
    }
    return command;
}

// What a compiler may use.  More than a learner's program gets: a compiler
// takes seconds of CPU and a few hundred MiB, writes a program of some MiB,
// and a template gone wrong can fill pages with messages.
Limits compile_limits(const std::chrono::milliseconds timeout)
{
    Limits limits;
    limits.cpu_time = std::chrono::ceil<std::chrono::seconds>(timeout) + std::chrono::seconds{1};
    limits.memory = std::uint64_t{2} << 30U;
    limits.file_size = std::uint64_t{256} << 20U;
    limits.output_limit = std::size_t{1} << 20U;
    limits.toolchain = true; // the toolchain
    return limits;
}

// Copies a file in pieces, and no more of it than a file may have.
void copy_bounded(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(from, error)) &&
        !fs::is_regular_file(from, error)) {
        throw std::runtime_error(from.filename().string() + ": not a regular file");
    }
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    std::vector<char> piece(std::size_t{64} << 10U);
    std::uintmax_t copied = 0;
    while (in && out) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
        copied += got;
        if (copied > most_in_a_file) {
            throw std::runtime_error(from.filename().string() + ": more than " +
                                     mebibytes(most_in_a_file));
        }
        out.write(piece.data(), static_cast<std::streamsize>(got));
    }
    if (!in.eof() || !out.flush()) {
        throw std::runtime_error(from.filename().string() + ": cannot be copied");
    }
}

// The learner's files, copied into copy; the sources' names there.  A
// submission made without files has its sources copied side by side.
std::vector<fs::path> copy_files(const Submission& submission, const fs::path& copy)
{
    std::vector<fs::path> files = submission.files;
    fs::path from = submission.folder;
    std::vector<fs::path> sources;
    if (files.empty()) {
        std::transform(submission.sources.begin(), submission.sources.end(),
                       std::back_inserter(files), [](const fs::path& s) { return s.filename(); });
        sources = files;
    } else {
        std::transform(submission.sources.begin(), submission.sources.end(),
                       std::back_inserter(sources),
                       [&from](const fs::path& s) { return s.lexically_relative(from); });
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path to = copy / files[i];
        fs::create_directories(to.parent_path());
        copy_bounded(submission.files.empty() ? submission.sources[i] : from / files[i], to);
    }
    return sources;
}

// The compiler's environment: the runs' own, with its temporary files where
// it works, named from there.
std::vector<std::string> compile_environment(const fs::path& copy)
{
    std::vector<std::string> environment = fixed_environment(copy);
    for (std::string& variable : environment) {
        if (variable.compare(0, 7, "TMPDIR=") == 0) {
            variable = "TMPDIR=.";
        }
    }
    return environment;
}

// Compiles in a copy of the learner's files, in folder/src, into
// folder/out/program; the copy goes again afterwards.  The two are side by
// side, not one in the other: a sandbox binds each.
Compiled compile_one(const Submission& submission, const std::vector<std::string>& words,
                     std::chrono::milliseconds timeout, bool unconfined, const fs::path& folder,
                     Slots& slots)
{
    const auto started = Clock::now();
    Compiled compiled;
    compiled.status = Compiled::Status::not_compiled;
    const std::optional<fs::path> compiler = find_compiler(words.front());
    if (!compiler) {
        compiled.errors = "the compiler '" + words.front() + "' is not found" +
                          (fs::path(words.front()).has_parent_path() ? "" : " on the PATH");
        return compiled;
    }
    const std::string name = std::string("program") + program_suffix;
    const fs::path output = folder / "out" / name;
    const fs::path copy = folder / "src";
    fs::create_directory(output.parent_path());
    const std::vector<fs::path> sources = copy_files(submission, copy);
    std::vector<std::string> command = command_for(words, sources, fs::path("../out") / name);
    Limits limits = compile_limits(timeout);
    limits.arguments.assign(command.begin() + 1, command.end());
    // Contained as the runs are: the compiler sees the copy, where it
    // works, and writes there and beside it only.
    limits.directory = copy;
    limits.environment = compile_environment(copy);
    limits.writable = output.parent_path();
    limits.confinement = unconfined ? Confinement::unconfined : Confinement::contained;
    Exit exit;
    std::string said;
    {
        // One of the processes that --jobs bounds, as each run is.
        const Slot slot(slots);
        Child child(*compiler, Stdio::file(null_device), Stdio::pipe(), limits);
        exit = child.finish(timeout);
        // Diagnostics go to standard error; some compilers use standard output.
        said = child.out() + child.err();
    }
    std::error_code ignored;
    fs::remove_all(copy, ignored);
    compiled.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (exit.start_error != StartError::none) {
        compiled.errors = "the compiler cannot be run: " + said.substr(0, said.find('\n'));
    } else if (exit.timed_out) {
        compiled.errors = "the compiler did not finish within " + format_seconds(timeout);
    } else if (exit.overflowed == Stream::none && !exit.exited) {
        // Its CPU time ran out, or it crashed: not what the learner wrote.
        compiled.errors = "the compiler was ended by signal " + std::to_string(exit.signal);
    } else if (exit.overflowed != Stream::none || exit.status != 0) {
        // Pages of messages are the learner's too, and the first are kept.
        compiled.status = Compiled::Status::does_not_compile;
        compiled.errors = first_error_lines(said);
    } else if (!is_file(output)) {
        compiled.errors = "the compiler ended well but made no program (does its command "
                          "write {output}?)";
    } else {
        compiled.status = Compiled::Status::compiled;
        compiled.program = output;
        compiled.warnings = said.size() > 4096 ? said.substr(0, 4096) + "\n[cut]" : said;
    }
    return compiled;
}

} // namespace

// The runs get a small fixed PATH of their own, so
// the compiler is looked up here and handed over whole.
std::optional<fs::path> find_compiler(const std::string& name)
{
    const fs::path given(name);
    // A name with a folder in it is taken as a path and not looked up, as a shell does.
    if (given.has_parent_path()) {
        return is_executable(given) ? std::optional<fs::path>(fs::absolute(given)) : std::nullopt;
    }
    const char* const path = std::getenv("PATH"); // NOLINT(concurrency-mt-unsafe): read only
    std::string_view dirs = path != nullptr ? path : "";
    while (!dirs.empty()) {
        // For "/usr/bin:/bin" end is 8 and 9 characters are removed, leaving "/bin". There find
        // gives npos, end is 4, and the minimum in remove_prefix keeps it from going past the end.
        const std::size_t end = std::min(dirs.find(path_separator), dirs.size());
        const fs::path dir(std::string(dirs.substr(0, end)));
        dirs.remove_prefix(std::min(end + 1, dirs.size()));
        // On Windows this finds c++.exe for "c++"; elsewhere the suffix is empty and both
        // candidates are the same.
        for (const std::string& candidate : {name, name + program_suffix}) {
            // An empty entry in PATH stands for the current folder.
            const fs::path file = fs::absolute(dir.empty() ? fs::path(".") : dir) / candidate;
            if (is_executable(file)) {
                return file;
            }
        }
    }
    return std::nullopt;
}

// Splits on blanks outside quotes, much as a shell would but with no backslash escapes and no
// variables. Quotes may begin inside a word: a"b c"d is the single word ab cd.
std::vector<std::string> split_command(const std::string& command)
{
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being empty, so that a quoted "" still gives an empty argument.
    bool in_word = false;
    char quote = 0;
    for (const char c : command) {
        if (quote != 0) {
            // Only the same kind of quote closes it, so an apostrophe inside double quotes is
            // plain text.
            if (c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) {
                words.push_back(std::move(word));
                // A moved-from string has no specified content, so it is cleared before the next
                // word.
                word.clear();
            }
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quote != 0) {
        throw std::invalid_argument("the compile command '" + command + "' has an unclosed quote");
    }
    // The last word has no blank after it to end it.
    if (in_word) {
        words.push_back(std::move(word));
    }
    if (words.empty()) {
        throw std::invalid_argument("the compile command is empty");
    }
    return words;
}

// Skips what comes before the first line that looks like an error, such as warnings, and gives up
// to most lines from there. Without such a line it starts at the top, so there is still something
// to show.
std::string first_error_lines(const std::string& output, std::size_t most)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        // A last line without a newline runs to the end of the text, and a newline at the very end
        // adds no empty line.
        const std::size_t end = std::min(output.find('\n', start), output.size());
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    const auto first = std::find_if(lines.begin(), lines.end(), mentions_error);
    const auto from = first == lines.end() ? lines.begin() : first;
    std::string text;
    const auto shown = std::min<std::size_t>(most, static_cast<std::size_t>(lines.end() - from));
    for (auto line = from; line != from + static_cast<std::ptrdiff_t>(shown); ++line) {
        text += *line + "\n";
    }
    return text;
}

CompileOptions default_compile_options()
{
    CompileOptions options;
    // The variable may hold options as well as a name, as in "g++ -m32", since the whole string is
    // split into words later.
    options.cxx = variable_or("CXX", "c++") + " -std=c++17 -O2 -Wall";
    options.c = variable_or("CC", "cc") + " -std=c17 -O2 -Wall";
    return options;
}

Compiler::Compiler(const CompileOptions& options, std::filesystem::path scratch)
    : cxx_(split_command(options.cxx)), c_(split_command(options.c)), timeout_(options.timeout),
      unconfined_(options.unconfined), scratch_(std::move(scratch))
{
}

Compiled Compiler::compile(const Submission& submission, std::size_t index, Slots& slots) const
{
    if (submission.sources.empty()) {
        return {};
    }
    const bool any_cxx =
        std::any_of(submission.sources.begin(), submission.sources.end(),
                    [](const fs::path& s) { return language_of(s) == Language::cxx; });
    try {
        // Not made with its parents: once the scratch folder is gone (the
        // checker stopped by a signal), nothing is made there again.
        const fs::path folder = fs::absolute(scratch_ / std::to_string(index));
        fs::create_directory(folder);
        return compile_one(submission, any_cxx ? cxx_ : c_, timeout_, unconfined_, folder, slots);
    } catch (const std::exception& error) {
        Compiled failed;
        failed.status = Compiled::Status::not_compiled;
        failed.errors = std::string("sign-check-verify could not compile it: ") + error.what();
        return failed;
    }
}

std::vector<Compiled> compile(const std::vector<Submission>& submissions,
                              const CompileOptions& options, const std::filesystem::path& scratch)
{
    const Compiler compiler(options, scratch);
    Slots slots(options.jobs);
    std::vector<Compiled> results(submissions.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < submissions.size(); i = next++) {
            results[i] = compiler.compile(submissions[i], i, slots);
        }
    };
    on_threads(std::min<std::size_t>(std::max(options.jobs, 1U), submissions.size()), work);
    return results;
}

namespace {

// What the threads of compile_and_check() share: each takes its next task
// from here, and says here that it is done, under the lock.
class ClassWork {
  public:
    struct Task {
        std::size_t index;
        bool checks; // else compiles
    };

    ClassWork(std::vector<std::size_t> sources, std::deque<std::size_t> programs,
              unsigned most_compiling, unsigned most_checking)
        : to_compile_(std::move(sources)), ready_(std::move(programs)),
          compilers_(std::max(most_compiling, 1U)), checkers_(std::max(most_checking, 1U))
    {
    }

    [[nodiscard]] std::unique_lock<std::mutex> lock()
    {
        return std::unique_lock<std::mutex>(mutex_);
    }

    // The next task, once there is one; none once this thread is no longer
    // needed: a call has failed, or every compile has been made, and what is
    // left to check is for the threads checking now.
    std::optional<Task> take(std::unique_lock<std::mutex>& lock)
    {
        changed_.wait(lock, [this] {
            return failure_ || can_check() || can_compile() ||
                   (next_ == to_compile_.size() && compiling_ == 0);
        });
        if (failure_ || !(can_check() || can_compile())) {
            return std::nullopt;
        }
        if (can_check()) {
            const std::size_t i = ready_.front();
            ready_.pop_front();
            ++checking_;
            return Task{i, true};
        }
        ++compiling_;
        return Task{to_compile_[next_++], false};
    }

    // A task done; a compile that made the program makes it ready.
    void done(const Task& task, bool made)
    {
        --(task.checks ? checking_ : compiling_);
        if (made) {
            ready_.push_back(task.index);
        }
        changed_.notify_all();
    }

    void fail(std::exception_ptr thrown)
    {
        failure_ = failure_ ? failure_ : std::move(thrown);
        changed_.notify_all();
    }

    [[nodiscard]] std::exception_ptr failure() const { return failure_; }
    [[nodiscard]] std::size_t threads() const
    {
        return std::min<std::size_t>(checkers_ +
                                         std::min<std::size_t>(compilers_, to_compile_.size()),
                                     to_compile_.size() + ready_.size());
    }

  private:
    [[nodiscard]] bool can_check() const { return !ready_.empty() && checking_ < checkers_; }
    [[nodiscard]] bool can_compile() const
    {
        return next_ < to_compile_.size() && compiling_ < compilers_;
    }

    std::vector<std::size_t> to_compile_;
    std::deque<std::size_t> ready_;
    unsigned compilers_;
    unsigned checkers_;
    std::size_t next_ = 0; // in to_compile_
    unsigned compiling_ = 0;
    unsigned checking_ = 0;
    std::exception_ptr failure_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

} // namespace

void compile_and_check(const std::vector<std::size_t>& to_compile, std::deque<std::size_t> ready,
                       unsigned compilers, unsigned checkers,
                       const std::function<bool(std::size_t)>& compile,
                       const std::function<void(std::size_t)>& check)
{
    ClassWork shared(to_compile, std::move(ready), compilers, checkers);
    const auto work = [&shared, &compile, &check] {
        std::unique_lock<std::mutex> lock = shared.lock();
        for (auto task = shared.take(lock); task; task = shared.take(lock)) {
            lock.unlock();
            bool made = false;
            try {
                if (task->checks) {
                    check(task->index);
                } else {
                    made = compile(task->index);
                }
            } catch (...) {
                lock.lock();
                shared.fail(std::current_exception());
                return;
            }
            lock.lock();
            shared.done(*task, made);
        }
    };
    on_threads(shared.threads(), work);
    if (shared.failure()) {
        std::rethrow_exception(shared.failure());
    }
}

} // namespace sign_check::verify
