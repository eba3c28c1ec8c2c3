// Child processes on Windows: CreateProcessW with anonymous pipes or files as
// the standard handles, and nothing else inherited.  Anonymous pipes cannot
// be waited on, so ours are polled: PeekNamedPipe() says what the child has
// written, and our end of its input is in non-blocking mode, so that a write
// takes what fits and returns.  Between polls we wait a millisecond on the
// process itself, which wakes us at once when it ends.
//
// The child starts suspended and is put in a job object of its own before it
// runs a single instruction: the job holds what it starts too, limits its
// memory and CPU time, and is terminated when the child is killed or has
// ended, and by the system when we close it.

#include "child_process_platform.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ratio>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <windows.h> // NOMINMAX and WIN32_LEAN_AND_MEAN: see CMakeLists.txt
// After <windows.h>, which it needs.
#include <psapi.h>

namespace sign_check {
namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

void close_handle(void*& handle)
{
    if (handle != nullptr) {
        CloseHandle(handle);
        handle = nullptr;
    }
}

using OwnedHandle = Owned<void*, nullptr, close_handle>;

// Handles made inheritable; only those in the child's handle list are
// inherited (see start()).
SECURITY_ATTRIBUTES inheritable()
{
    return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

HANDLE open_for(const Stdio& stdio, bool writing)
{
    SECURITY_ATTRIBUTES attributes = inheritable();
    HANDLE file =
        CreateFileW(stdio.path.c_str(), writing ? GENERIC_WRITE : GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                    writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail("CreateFileW");
    }
    return file;
}

// Sets up one of the child's standard handles, and returns the handle that
// the child gets there.  Of a pipe, the other end goes to ours; what the
// child gets goes to owned, to be closed once the child has it.
HANDLE connect_stream(const Stdio& stdio, bool child_writes, OwnedHandle& owned, void*& ours)
{
    if (stdio.kind == Stdio::Kind::closed) {
        return nullptr; // a null standard handle
    }
    if (stdio.kind == Stdio::Kind::path) {
        owned.reset(open_for(stdio, child_writes));
        return owned.get();
    }
    SECURITY_ATTRIBUTES attributes = inheritable();
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (CreatePipe(&read_end, &write_end, &attributes, 65536) == FALSE) {
        fail("CreatePipe");
    }
    owned.reset(child_writes ? write_end : read_end);
    ours = child_writes ? read_end : write_end;
    if (SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0) == FALSE) {
        fail("SetHandleInformation");
    }
    DWORD mode = PIPE_NOWAIT;
    if (!child_writes && SetNamedPipeHandleState(ours, &mode, nullptr, nullptr) == FALSE) {
        fail("SetNamedPipeHandleState");
    }
    return owned.get();
}

// Appends what is waiting in the pipe to buf; closes the pipe at end of
// output.  Returns whether anything happened.
bool drain(void*& pipe, std::string& buf, std::size_t limit)
{
    bool moved = false;
    std::array<char, 65536> chunk{};
    while (pipe != nullptr && buf.size() <= limit) {
        DWORD available = 0;
        DWORD n = 0;
        if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) != FALSE &&
            available == 0) {
            return moved;
        }
        const DWORD size = std::min(available, static_cast<DWORD>(chunk.size()));
        if (available > 0 && ReadFile(pipe, chunk.data(), size, &n, nullptr) != FALSE) {
            buf.append(chunk.data(), n);
        } else if (GetLastError() == ERROR_BROKEN_PIPE) { // the child's end is closed
            close_handle(pipe);
        } else {
            fail("reading a pipe");
        }
        moved = true;
    }
    return moved;
}

// Text in the ANSI code page, as std::filesystem::path::string() gives it,
// in UTF-16.
std::wstring widen(const std::string& text)
{
    return std::filesystem::path(text).wstring();
}

// One argument as the C runtime's command-line parser reads it back:
// quoted, with backslashes doubled only before a quote.
void append_quoted(std::wstring& line, const std::wstring& argument)
{
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(2 * backslashes, L'\\');
    line.push_back(L'"');
}

// NAME=value strings as an environment block: each ended by a null
// character, and one more at the end.
std::wstring environment_block(const std::vector<std::string>& variables)
{
    std::vector<std::wstring> sorted;
    sorted.reserve(variables.size());
    for (const std::string& variable : variables) {
        sorted.push_back(widen(variable));
    }
    std::sort(sorted.begin(), sorted.end());
    std::wstring block;
    for (const std::wstring& variable : sorted) {
        block.append(variable).push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// What the system says of an error code, without its line end.
std::string error_text(DWORD error)
{
    std::array<char, 512> text{};
    DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text.data(), static_cast<DWORD>(text.size()), nullptr);
    while (size > 0 && (text.at(size - 1) == '\n' || text.at(size - 1) == '\r' ||
                        text.at(size - 1) == ' ' || text.at(size - 1) == '.')) {
        --size;
    }
    if (size == 0) {
        return "error " + std::to_string(error);
    }
    return {text.data(), size};
}

// A job object that limits memory and CPU time as asked, and kills what is
// in it when its last handle is closed.
HANDLE make_job(const Limits& wanted)
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        fail("CreateJobObjectW");
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    auto& basic = limits.BasicLimitInformation;
    basic.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (wanted.memory > 0) {
        basic.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = static_cast<SIZE_T>(wanted.memory);
    }
    if (wanted.cpu_time.count() > 0) {
        basic.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_TIME;
        using Ticks = std::chrono::duration<LONGLONG, std::ratio<1, 10'000'000>>; // 100 ns
        basic.PerProcessUserTimeLimit.QuadPart =
            std::chrono::duration_cast<Ticks>(wanted.cpu_time).count();
    }
    if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ==
        FALSE) {
        const DWORD error = GetLastError();
        CloseHandle(job);
        SetLastError(error);
        fail("SetInformationJobObject");
    }
    return job;
}

// One of our environment variables, as NAME=value, or nothing.
void add_ours(std::vector<std::string>& env, const char* name)
{
    std::array<char, 1024> value{};
    const DWORD size =
        GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
    if (size > 0 && size < value.size()) {
        env.push_back(std::string(name) + "=" + std::string(value.data(), size));
    }
}

} // namespace

StartError classify_start_error(int error)
{
    switch (error) {
    case 0:
        return StartError::none;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return StartError::not_found;
    case ERROR_ACCESS_DENIED:
        return StartError::not_executable;
    case ERROR_BAD_EXE_FORMAT:
        return StartError::not_a_program;
    default:
        return StartError::other;
    }
}

std::filesystem::path sandbox_directory(const Limits& /*limits*/)
{
    return {}; // no sandbox here
}

void runs_over(const std::filesystem::path& /*program*/) {}

std::vector<std::string> fixed_environment(const std::filesystem::path& directory)
{
    std::vector<std::string> env = {"TEMP=" + directory.string(), "TMP=" + directory.string(),
                                    "USERPROFILE=" + directory.string()};
    add_ours(env, "SystemRoot");
    add_ours(env, "windir");
    add_ours(env, "SystemDrive");
    std::array<char, MAX_PATH> system{};
    const UINT size = GetSystemDirectoryA(system.data(), static_cast<UINT>(system.size()));
    if (size > 0 && size < system.size()) {
        const std::filesystem::path dir(std::string(system.data(), size));
        env.push_back("PATH=" + dir.string() + ";" + dir.parent_path().string());
    }
    return env;
}

Child::Process::Process(const Launch& launch, const Stdio& in, const Stdio& out)
{
    OwnedHandle child_in;
    OwnedHandle child_out;
    OwnedHandle child_err;
    HANDLE in_handle = connect_stream(in, false, child_in, in_);
    HANDLE out_handle = connect_stream(out, true, child_out, out_);
    HANDLE err_handle = connect_stream(Stdio::pipe(), true, child_err, err_);
    start(launch, in_handle, out_handle, err_handle);
}

void Child::Process::start(const Launch& launch, void* in, void* out, void* err)
{
    const Limits& limits = launch.limits;
    // The child inherits this: a program that crashes ends at once with its
    // exception code as exit code, instead of waiting on an error dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

    // Exactly the standard handles that are not null, and no other
    // inheritable handle that this process has.
    std::vector<HANDLE> handles;
    for (HANDLE handle : {in, out, err}) {
        if (handle != nullptr &&
            std::find(handles.begin(), handles.end(), handle) == handles.end()) {
            handles.push_back(handle);
        }
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): an opaque buffer
    auto* const attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (InitializeProcThreadAttributeList(attributes, 1, 0, &size) == FALSE) {
        fail("InitializeProcThreadAttributeList");
    }
    const std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>,
                          decltype(&DeleteProcThreadAttributeList)>
        attributes_in_use(attributes, &DeleteProcThreadAttributeList);
    if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                  handles.size() * sizeof(HANDLE), nullptr, nullptr) == FALSE) {
        fail("UpdateProcThreadAttribute");
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = err;
    startup.lpAttributeList = attributes;

    // The program, or the emulator before it; an emulator named without a
    // directory is looked up as CreateProcessW does (lpApplicationName null).
    const std::wstring program = std::filesystem::absolute(launch.program).wstring();
    std::wstring exe = program;
    std::wstring command_line;
    for (const std::string& word : limits.emulator) {
        if (!command_line.empty()) {
            command_line.push_back(L' ');
        }
        append_quoted(command_line, widen(word));
    }
    if (!limits.emulator.empty()) {
        exe = widen(limits.emulator.front());
        command_line.push_back(L' ');
    }
    append_quoted(command_line, program);
    for (const std::string& argument : limits.arguments) {
        command_line.push_back(L' ');
        append_quoted(command_line, widen(argument));
    }
    const bool searched = exe.find_first_of(L"\\/:") == std::wstring::npos;
    std::wstring env = environment_block(limits.environment ? *limits.environment
                                                            : fixed_environment(launch.directory));
    const std::wstring directory = launch.directory.wstring();

    job_ = make_job(limits);
    PROCESS_INFORMATION started{};
    const auto create = [&] {
        return CreateProcessW(
                   searched ? nullptr : exe.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                   EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS | CREATE_SUSPENDED |
                       CREATE_UNICODE_ENVIRONMENT,
                   env.data(), directory.c_str(), &startup.StartupInfo, &started) != FALSE;
    };
    // A failure that says nothing about the program (wine, with many
    // processes starting at once, now and then answers ERROR_INTERNAL_ERROR)
    // is tried again a few times before it counts.
    bool created = create();
    for (int retry = 1; !created && retry <= 4 &&
                        classify_start_error(static_cast<int>(GetLastError())) == StartError::other;
         ++retry) {
        Sleep(static_cast<DWORD>(retry) * 25);
        created = create();
    }
    if (!created) {
        const DWORD error = GetLastError();
        exit_.start_error_code = static_cast<int>(error);
        exit_.start_error = classify_start_error(exit_.start_error_code);
        unsent_errors_ =
            "cannot run " + std::filesystem::path(exe).string() + ": " + error_text(error) + "\n";
        ended_ = true;
        return;
    }
    process_ = started.hProcess;
    if (AssignProcessToJobObject(job_, started.hProcess) == FALSE) {
        const DWORD error = GetLastError();
        TerminateProcess(started.hProcess, 1);
        CloseHandle(started.hThread);
        SetLastError(error);
        fail("AssignProcessToJobObject");
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
}

Child::Process::~Process()
{
    if (!ended()) {
        kill();
    }
    close_handle(in_);
    close_handle(out_);
    close_handle(err_);
    close_handle(process_);
    close_handle(job_); // and with it, whatever is still in the job
}

void Child::Process::transfer(std::string_view& input, std::string& out, std::string& err,
                              std::chrono::milliseconds wait, std::size_t limit)
{
    bool moved = false;
    if (!unsent_errors_.empty()) {
        err.append(unsent_errors_);
        unsent_errors_.clear();
    }
    if (!input.empty() && in_ != nullptr) {
        const auto size = static_cast<DWORD>(std::min<std::size_t>(input.size(), 65536));
        DWORD n = 0;
        if (WriteFile(in_, input.data(), size, &n, nullptr) != FALSE) {
            input.remove_prefix(n);
            moved = n > 0;
        } else if (GetLastError() == ERROR_NO_DATA || GetLastError() == ERROR_BROKEN_PIPE) {
            input = {}; // the child has stopped reading: drop the rest
        } else {
            fail("WriteFile");
        }
    }
    moved = drain(out_, out, limit) || moved;
    moved = drain(err_, err, limit) || moved;
    if (!ended_) {
        note_peak_memory(); // wine tells it only while the process runs
    }
    if (!moved && wait.count() > 0) {
        if (process_ != nullptr) {
            WaitForSingleObject(process_, 1);
        } else {
            Sleep(1);
        }
    }
}

void Child::Process::close_input()
{
    close_handle(in_);
}

bool Child::Process::output_ended() const
{
    return out_ == nullptr;
}

bool Child::Process::errors_ended() const
{
    return err_ == nullptr;
}

bool Child::Process::ended() noexcept
{
    if (ended_) {
        return true;
    }
    const DWORD rc = WaitForSingleObject(process_, 0);
    if (rc == WAIT_TIMEOUT) {
        return false;
    }
    ended_ = true;
    DWORD code = 0;
    if (!killed_ && rc == WAIT_OBJECT_0 && GetExitCodeProcess(process_, &code) != FALSE) {
        exit_.exited = true;
        exit_.status = static_cast<int>(code);
    }
    note_peak_memory();
    // Whatever of its job is still there: it must neither hold the pipes
    // open nor outlive the run.  The console host that the system started
    // for it (wine puts that in the job) ends by itself moments later.
    for (int wait = 0; wait < 40 && active_in_job() > 0; ++wait) {
        Sleep(5);
    }
    exit_.left_running = active_in_job() > 0;
    TerminateJobObject(job_, 1);
    return true;
}

void Child::Process::note_peak_memory() noexcept
{
    PROCESS_MEMORY_COUNTERS memory{};
    if (GetProcessMemoryInfo(process_, &memory, sizeof memory) != FALSE) {
        exit_.max_rss_kib =
            std::max(exit_.max_rss_kib, static_cast<long>(memory.PeakWorkingSetSize / 1024));
    }
}

DWORD Child::Process::active_in_job() const noexcept
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &accounting,
                                  sizeof accounting, nullptr) == FALSE) {
        return 0;
    }
    return accounting.ActiveProcesses;
}

void Child::Process::kill() noexcept
{
    // The child first, then, once it has ended, what is left of its job (see
    // ended()), so that what it left running is seen as such.
    if (!ended_) {
        killed_ = true;
        TerminateProcess(process_, 1);
        // Termination is asynchronous; it takes moments, but give it a bound too.
        WaitForSingleObject(process_, 10000);
    }
    ended();
}

} // namespace sign_check
