// Child processes on Windows: CreateProcessW with anonymous pipes or files as
// the standard handles, and nothing else inherited.  Anonymous pipes cannot
// be waited on, so ours are polled: PeekNamedPipe() says what the child has
// written, and our end of its input is in non-blocking mode, so that a write
// takes what fits and returns.  Between polls we wait a millisecond on the
// process itself, which wakes us at once when it ends.

#include "child_process_platform.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <windows.h> // NOMINMAX and WIN32_LEAN_AND_MEAN: see CMakeLists.txt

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
        if (available > 0 && ReadFile(pipe, chunk.data(), std::min<DWORD>(available, chunk.size()),
                                      &n, nullptr) != FALSE) {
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

// One argument as the C runtime's parser of a command line reads it back:
// in quotes, with the backslashes before a quote, or before the closing
// quote, doubled.
std::wstring quoted_argument(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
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

std::vector<std::string> fixed_environment(const std::filesystem::path& directory)
{
    return {"TEMP=" + directory.string(), "TMP=" + directory.string()};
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
    const std::filesystem::path& program = launch.program;
    // The child inherits this: a program that crashes ends at once with its
    // exception code as exit code, instead of waiting on an error dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

    // Exactly the three standard handles, and no other inheritable handle
    // that this process has.
    std::array<HANDLE, 3> handles{in, out, err};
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
                                  sizeof(handles), nullptr, nullptr) == FALSE) {
        fail("UpdateProcThreadAttribute");
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = err;
    startup.lpAttributeList = attributes;

    const std::wstring exe = program.wstring();
    std::wstring command_line = quoted_argument(exe);
    for (const std::string& argument : launch.options.arguments) {
        command_line += L" " + quoted_argument(std::filesystem::path(argument).wstring());
    }
    const std::wstring directory = launch.directory.wstring();
    PROCESS_INFORMATION started{};
    if (CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr,
                       directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo,
                       &started) == FALSE) {
        fail("CreateProcessW");
    }
    CloseHandle(started.hThread);
    process_ = started.hProcess;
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
}

void Child::Process::transfer(std::string_view& input, std::string& out, std::string& err,
                              std::chrono::milliseconds wait, std::size_t limit)
{
    bool moved = false;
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
    if (!moved && wait.count() > 0) {
        WaitForSingleObject(process_, 1);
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
    if (rc == WAIT_OBJECT_0 && GetExitCodeProcess(process_, &code) != FALSE) {
        exit_.exited = true;
        exit_.status = static_cast<int>(code);
    }
    return true;
}

void Child::Process::kill() noexcept
{
    TerminateProcess(process_, 1);
    // Termination is asynchronous; it takes moments, but give it a bound too.
    WaitForSingleObject(process_, 10000);
    ended_ = true;
    exit_.timed_out = true;
}

} // namespace sign_check
