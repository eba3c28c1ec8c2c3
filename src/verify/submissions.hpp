// What a teacher hands sign-check-verify: folders and files of learners'
// work, sources or programs.  collect() finds each learner's submission in
// the paths given; compile() turns the sources into programs, several
// compilers at once, each run bounded by the process runner, into a scratch
// folder of ours: nothing is ever written beside the sources.
//
// How paths are read:
// - A file is one submission, its learner named by its stem: a C source
//   (.c), a C++ source (.cc .cpp .cxx .c++ .C), or a program, known by its
//   first bytes (ELF, Mach-O, PE, or "#!").  Any other file has nothing to
//   check.
// - A folder given is a class when it holds more than one program or more
//   than one source that defines main (a flat folder of ada.cpp, grace.cpp
//   and more), or a folder with a source that defines main in it, or, with
//   no program and no such source of its own, a folder with a program in it.
//   Then each folder in it is a learner's, by the folder's name, and each
//   source or program directly in it is a learner's, by its stem.  Any
//   other folder is one learner's, by its name: `class/` is the class,
//   `class/ada/` is Ada alone, even with her build folder beside her source.
// - A learner's folder is searched through, subfolders too: its C and C++
//   sources are compiled together into one program (all as C++ when any is
//   C++); with no source, the one program in it is checked as it is.  No
//   source and no program, or two programs and no source, leave nothing to
//   check, which is a result of its own.
// - Names starting with '.', and __MACOSX (what a Mac's zip adds), are
//   passed over everywhere.
// - What is neither a regular file nor a folder (a FIFO, a device), and a
//   link that leads out of its learner's folder (or, for a learner of a
//   class, out of the class folder), leave their learner nothing to check,
//   with that reason: nothing reads them.  So does a source of more than
//   8 MiB, or more than 1000 files or 64 MiB to compile from; a file other
//   than a source that big is not copied for the compiler.  Nothing is ever
//   read whole: a source is looked into for main in its first 8 MiB.
// - The submissions come in the order of the paths given, each folder's in
//   the order of their names.  Learners of one name (dup/ and dup.cpp, or
//   one name in two class folders) are told apart in that order: the first
//   keeps the name, the next are "dup (2)", "dup (3)", each with the name
//   they share in shared_name; a number that another learner's name already
//   has is passed over.
#pragma once

#include "model.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sign_check::verify {

struct Submission {
    std::string name;            // the learner's
    std::string shared_name;     // the name found, when another learner's is the same
    std::filesystem::path given; // the folder or file it was found at
    // Exactly one of these three: the sources to compile together (sorted),
    // the program to check as it is, or why there is nothing to check.
    std::vector<std::filesystem::path> sources;
    std::filesystem::path program;
    std::string nothing_to_check;
    // nothing_to_check is the command line's fault (a path that is not
    // there), not the learner's.
    bool not_found = false;
    // With sources: what the compiler is given, a copy of these files of
    // folder (relative to it, the sources among them), and nothing else.  A
    // single source's folder is the one that holds it, and its file the
    // source alone.
    std::filesystem::path folder;
    std::vector<std::filesystem::path> files;
};

// What the sources read and write with, from the words in their code.
Streams streams_of(const std::vector<std::filesystem::path>& sources);

// The submissions in paths, as above.
std::vector<Submission> collect(const std::vector<std::filesystem::path>& paths);

// How sources are compiled.  Each command is a template: words split on
// blanks, with '...' or "..." around a word that holds blanks; {sources}
// stands for the source files (as many words), {output} for the program to
// make.  A template with neither gets "{sources} -o {output}" appended, as a
// GCC- or Clang-style compiler takes them.  Its first word is the compiler,
// looked up on our PATH when it names no folder.
struct CompileOptions {
    std::string cxx;                          // for a submission with any C++ source
    std::string c;                            // for one of C sources only
    std::chrono::milliseconds timeout{60000}; // each compiler's deadline
    unsigned jobs = 1;                        // compilers at once
    bool unconfined = false;                  // compilers not contained (--unconfined)
};

// The commands from $CXX (else c++) with "-std=c++17 -O2 -Wall", and $CC
// (else cc) with "-std=c17 -O2 -Wall".  -Wall, so that the note of warnings
// shows what a teacher would want to see (a variable set and never used,
// a comparison of signed and unsigned).
CompileOptions default_compile_options();

struct Compiled {
    enum class Status {
        nothing_to_compile, // a program given, or nothing to check
        compiled,           // made; warnings holds what the compiler said (4 KiB at most)
        does_not_compile,   // the learner's fault: errors holds the first lines
        not_compiled,       // ours: no compiler, or it timed out; errors says why
    };
    Status status = Status::nothing_to_compile;
    std::filesystem::path program; // when compiled
    std::string errors;
    std::string warnings;
    double seconds = 0;
};

// The lines of a compiler's output that a teacher needs first: at most
// `most` lines from the first that names an error ("error", "undefined",
// "multiple definition", in any case); from the top when none does.
std::string first_error_lines(const std::string& output, std::size_t most = 10);

// The compiler's path: name as it is when it names a folder, else the first
// program of that name on our PATH; none when there is none.
std::optional<std::filesystem::path> find_compiler(const std::string& name);

// The words of a command template (see CompileOptions); throws
// std::invalid_argument for an unclosed quote or an empty command.
std::vector<std::string> split_command(const std::string& command);

class Slots;

// Compiles one submission's sources at a time, each into a folder of its
// own under scratch (which the caller keeps while the programs are checked,
// and removes).  Each compiler runs in a copy of the learner's files
// (Submission::files), which is all it sees of them, and is given the
// sources by their names there: what it says, and __FILE__, name them as
// they are in the learner's folder.  Whatever fails for one submission (a
// file that cannot be copied, a compiler that cannot be started) is its
// not_compiled, with the reason.
class Compiler {
  public:
    // Throws std::invalid_argument for a command template that cannot be
    // used, before anything is compiled.
    Compiler(const CompileOptions& options, std::filesystem::path scratch);

    // The submission's program, made in scratch/index: its compiler holds
    // one of slots while it runs, as a learner's run does.  A submission with
    // no sources is nothing_to_compile.
    [[nodiscard]] Compiled compile(const Submission& submission, std::size_t index,
                                   Slots& slots) const;

  private:
    std::vector<std::string> cxx_;
    std::vector<std::string> c_;
    std::chrono::milliseconds timeout_;
    bool unconfined_;
    std::filesystem::path scratch_;
};

// Every submission compiled as above, options.jobs at a time, the results in
// the order of submissions.
std::vector<Compiled> compile(const std::vector<Submission>& submissions,
                              const CompileOptions& options, const std::filesystem::path& scratch);

// A class's work, side by side: compile(i) for each i of to_compile, in
// that order, at most `compilers` at once; check(i) for each i of ready, and
// for each i whose compile returned true as soon as it has, in the order
// they became ready, at most `checkers` at once.  A thread that is free
// checks a program ready before it compiles more; there are threads enough
// for both at their most.  The first exception thrown starts nothing more,
// and is thrown again once the calls under way have returned.
void compile_and_check(const std::vector<std::size_t>& to_compile, std::deque<std::size_t> ready,
                       unsigned compilers, unsigned checkers,
                       const std::function<bool(std::size_t)>& compile,
                       const std::function<void(std::size_t)>& check);

} // namespace sign_check::verify
