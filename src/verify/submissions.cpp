#include "submissions.hpp"

#include "child_process.hpp"
#include "run.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace sign_check::verify {
namespace {

namespace fs = std::filesystem;

enum class Language { none, c, cxx };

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
    constexpr std::array<std::string_view, 6> magics = {
        std::string_view("\x7f"
                         "ELF"),
        std::string_view("\xfe\xed\xfa\xce"),
        std::string_view("\xfe\xed\xfa\xcf"),
        std::string_view("\xce\xfa\xed\xfe"),
        std::string_view("\xcf\xfa\xed\xfe"),
        std::string_view("\xca\xfe\xba\xbe"),
    };
    return std::find(magics.begin(), magics.end(), start) != magics.end() ||
           start.compare(0, 2, "MZ") == 0 || start.compare(0, 2, "#!") == 0;
}

// The text with comments, string and character literals blanked out, so
// that a word found in it is code.
std::string code_only(const std::string& text)
{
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
            i = end - 1;
        } else if (code[i] == '"' || code[i] == '\'') {
            const char quote = code[i];
            for (++i; i < code.size() && code[i] != quote && code[i] != '\n'; ++i) {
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

// Whether the source has the word main followed by '(': it holds a whole
// program, so that it stands alone in a folder of learners' files.
bool defines_main(const fs::path& source)
{
    std::ifstream in(source, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string code = code_only(text.str());
    for (std::size_t at = code.find("main"); at != std::string::npos;
         at = code.find("main", at + 1)) {
        if (at > 0 && is_word_char(code[at - 1])) {
            continue;
        }
        const std::size_t next = code.find_first_not_of(" \t\r\n", at + 4);
        if (next != std::string::npos && code[next] == '(') {
            return true;
        }
    }
    return false;
}

bool passed_over(const fs::path& entry)
{
    const std::string name = entry.filename().string();
    return name.empty() || name.front() == '.' || name == "__MACOSX";
}

// A regular file or a folder, following links; false for what cannot be read.
bool is_file(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool is_folder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

// The entries of a folder that are not passed over, sorted.
std::vector<fs::path> entries(const fs::path& folder)
{
    std::vector<fs::path> found;
    std::error_code error;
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
    const fs::path full = fs::weakly_canonical(fs::absolute(folder), error);
    const fs::path name = (error ? folder.lexically_normal() : full).filename();
    return name.empty() ? folder.string() : name.string();
}

Submission from_file(const fs::path& file)
{
    Submission submission;
    submission.name = file.stem().string();
    submission.given = file;
    if (language_of(file) != Language::none) {
        submission.sources = {fs::absolute(file)};
    } else if (is_program(file)) {
        submission.program = file;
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

// One learner's folder: its sources anywhere in it, else its one program.
Submission from_folder(const fs::path& folder, std::string name)
{
    Submission submission;
    submission.name = std::move(name);
    submission.given = folder;
    std::vector<fs::path> programs;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        if (passed_over(it->path())) {
            it.disable_recursion_pending();
        } else if (!is_file(it->path())) {
            continue;
        } else if (language_of(it->path()) != Language::none) {
            submission.sources.push_back(fs::absolute(it->path()));
        } else if (is_program(it->path())) {
            programs.push_back(it->path());
        }
    }
    std::sort(submission.sources.begin(), submission.sources.end());
    std::sort(programs.begin(), programs.end());
    if (error) {
        submission.sources.clear();
        submission.nothing_to_check = "its folder cannot be read: " + error.message();
    } else if (!submission.sources.empty()) {
        // The sources are what was asked for; a program beside them may
        // have been built from other ones, or for another system.
    } else if (programs.size() == 1) {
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
        for (const fs::path& entry : entries(folder)) {
            count(entry);
        }
        return wholes;
    }
    std::error_code error;
    fs::recursive_directory_iterator it(folder, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        if (passed_over(it->path())) {
            it.disable_recursion_pending();
        } else {
            count(it->path());
        }
    }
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
    return std::any_of(inside.begin(), inside.end(), [alone_here](const fs::path& entry) {
        if (!is_folder(entry)) {
            return false;
        }
        const Wholes below = wholes_in(entry, true);
        return below.mains > 0 || (!alone_here && below.programs > 0);
    });
}

void add_path(const fs::path& path, std::vector<Submission>& found)
{
    if (is_file(path)) {
        found.push_back(from_file(path));
        return;
    }
    if (!is_folder(path)) {
        Submission missing;
        missing.name = path.stem().string();
        missing.given = path;
        missing.nothing_to_check = "no such file or folder";
        missing.not_found = true;
        found.push_back(std::move(missing));
        return;
    }
    const std::vector<fs::path> inside = entries(path);
    if (!is_class(path, inside)) {
        found.push_back(from_folder(path, folder_name(path)));
        return;
    }
    for (const fs::path& entry : inside) {
        if (is_folder(entry)) {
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
    return is_file(file) && access(file.c_str(), X_OK) == 0;
#endif
}

// A variable of our environment, or fallback when it is unset or blank.
std::string variable_or(const char* name, const char* fallback)
{
    const char* const value = std::getenv(name); // NOLINT(concurrency-mt-unsafe): read only
    const std::string text = value != nullptr ? value : "";
    return text.find_first_not_of(" \t") == std::string::npos ? fallback : text;
}

bool mentions_error(std::string line)
{
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return line.find("error") != std::string::npos || line.find("undefined") != std::string::npos ||
           line.find("multiple definition") != std::string::npos;
}

// The compiler and its arguments for one submission.
std::vector<std::string> command_for(const std::vector<std::string>& words,
                                     const std::vector<fs::path>& sources, const fs::path& output)
{
    std::vector<std::string> command;
    const auto add_sources = [&command, &sources] {
        std::transform(sources.begin(), sources.end(), std::back_inserter(command),
                       [](const fs::path& source) { return source.string(); });
    };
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
    return limits;
}

Compiled compile_one(const Submission& submission, const std::vector<std::string>& words,
                     std::chrono::milliseconds timeout, bool unconfined, const fs::path& folder)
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
    const fs::path output = folder / (std::string("program") + program_suffix);
    std::vector<std::string> command = command_for(words, submission.sources, output);
    Limits limits = compile_limits(timeout);
    limits.arguments.assign(command.begin() + 1, command.end());
    // Contained as the runs are: the compiler reads the submission (the
    // folders its sources are in, with whatever headers they hold) and
    // writes only the output folder.
    for (const fs::path& source : submission.sources) {
        const fs::path where = fs::absolute(source).parent_path();
        if (std::find(limits.readable.begin(), limits.readable.end(), where) ==
            limits.readable.end()) {
            limits.readable.push_back(where);
        }
    }
    limits.writable = folder;
    limits.confinement = unconfined ? Confinement::unconfined : Confinement::contained;
    Child child(*compiler, Stdio::file(null_device), Stdio::pipe(), limits);
    const Exit exit = child.finish(timeout);
    // Diagnostics go to standard error; some compilers use standard output.
    const std::string said = child.out() + child.err();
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
    if (given.has_parent_path()) {
        return is_executable(given) ? std::optional<fs::path>(fs::absolute(given)) : std::nullopt;
    }
    const char* const path = std::getenv("PATH"); // NOLINT(concurrency-mt-unsafe): read only
    std::string_view dirs = path != nullptr ? path : "";
    while (!dirs.empty()) {
        const std::size_t end = std::min(dirs.find(path_separator), dirs.size());
        const fs::path dir(std::string(dirs.substr(0, end)));
        dirs.remove_prefix(std::min(end + 1, dirs.size()));
        for (const std::string& candidate : {name, name + program_suffix}) {
            const fs::path file = fs::absolute(dir.empty() ? fs::path(".") : dir) / candidate;
            if (is_executable(file)) {
                return file;
            }
        }
    }
    return std::nullopt;
}

std::vector<std::string> split_command(const std::string& command)
{
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (const char c : command) {
        if (quote != 0) {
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
    if (in_word) {
        words.push_back(std::move(word));
    }
    if (words.empty()) {
        throw std::invalid_argument("the compile command is empty");
    }
    return words;
}

std::string first_error_lines(const std::string& output, std::size_t most)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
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
    options.cxx = variable_or("CXX", "c++") + " -std=c++17 -O2 -Wall";
    options.c = variable_or("CC", "cc") + " -std=c17 -O2 -Wall";
    return options;
}

std::vector<Compiled> compile(const std::vector<Submission>& submissions,
                              const CompileOptions& options, const std::filesystem::path& scratch)
{
    const std::vector<std::string> cxx = split_command(options.cxx);
    const std::vector<std::string> c = split_command(options.c);
    std::vector<Compiled> results(submissions.size());
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    const auto work = [&] {
        for (std::size_t i = next++; i < submissions.size(); i = next++) {
            const Submission& submission = submissions[i];
            if (submission.sources.empty()) {
                continue;
            }
            const bool any_cxx =
                std::any_of(submission.sources.begin(), submission.sources.end(),
                            [](const fs::path& s) { return language_of(s) == Language::cxx; });
            try {
                const fs::path folder = fs::absolute(scratch / std::to_string(i));
                fs::create_directories(folder);
                results[i] = compile_one(submission, any_cxx ? cxx : c, options.timeout,
                                         options.unconfined, folder);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failure_mutex);
                failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    const std::size_t threads =
        std::min<std::size_t>(std::max(options.jobs, 1U), submissions.size());
    for (std::size_t t = 0; t < threads; ++t) {
        pool.emplace_back(work);
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return results;
}

} // namespace sign_check::verify
