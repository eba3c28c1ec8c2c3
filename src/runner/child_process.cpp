#include "child_process.hpp"

#include "child_process_platform.hpp"
#include "temp_file.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace sign_check {

using namespace std::chrono_literals;
std::vector<std::string> split_list(std::string_view list)
{
    std::vector<std::string> items;
    while (!list.empty()) {
        // With no ';' left, find() gives npos and min() makes that the whole rest. "a;;b" gives
        // ends of 1, 0 and 1: "a", an empty item dropped, then "b".
        const std::size_t end = std::min(list.find(';'), list.size());
        if (end > 0) {
            items.emplace_back(list.substr(0, end));
        }
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return items;
}

namespace {

// A run's working directory: one of its own, unless the caller gives one
// or the sandbox makes it.  Unconfined, one that an earlier run left as it
// was made serves again (see finish()); contained, a run may be another
// user, to whom the folder is handed, so it is always a new one.
std::unique_ptr<ScratchDirectory> working_directory(const Limits& limits,
                                                    const std::filesystem::path& in_sandbox)
{
    if (!limits.directory.empty() || !in_sandbox.empty()) {
        return nullptr;
    }
    return limits.confinement == Confinement::unconfined
               ? ScratchDirectory::take(limits.scratch_root)
               : std::make_unique<ScratchDirectory>(limits.scratch_root);
}

std::filesystem::path given_directory(const Limits& limits, const std::filesystem::path& in_sandbox)
{
    return limits.directory.empty() ? in_sandbox : std::filesystem::absolute(limits.directory);
}

} // namespace

// (A member made is destroyed should a later one throw: no leak, whatever
// the analyzer sees.)
Child::Child(const std::filesystem::path& program, const Stdio& in, const Stdio& out,
             const Limits& limits)
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
    : in_sandbox_(sandbox_directory(limits)), directory_(working_directory(limits, in_sandbox_)),
      given_directory_(given_directory(limits, in_sandbox_)), output_limit_(limits.output_limit)
{
    process_ = std::make_unique<Process>(Launch{program, limits, directory()}, in, out);
}

#ifndef _WIN32
Child::Child(const std::filesystem::path& program, Terminal terminal, const Limits& limits)
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
    : in_sandbox_(sandbox_directory(limits)), directory_(working_directory(limits, in_sandbox_)),
      given_directory_(given_directory(limits, in_sandbox_)), output_limit_(limits.output_limit),
      terminal_(true),
      // A busy machine running emulators delivers a terminal's output later.
      terminal_quiet_(limits.emulator.empty() ? 1ms : 20ms)
{
    process_ = std::make_unique<Process>(Launch{program, limits, directory()}, terminal);
}
#endif

// Defined here because unique_ptr can only delete ScratchDirectory and Process where they are
// complete types.
Child::~Child() = default;

const std::filesystem::path& Child::directory() const
{
    return directory_ ? directory_->path() : given_directory_;
}

bool Child::pump(std::string_view& input, Clock::time_point deadline,
                 const std::function<bool()>& stop)
{
    while (!stop()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || overflowed_ != Stream::none) {
            return false;
        }
        // Wake up now and then even with nothing to move, so that stop() can
        // notice the child ending: soon once its output has ended, as it
        // does a moment before the child can be waited for.
        const bool quiet = process_->output_ended() && process_->errors_ended();
        collect(input, std::min<std::chrono::milliseconds>(left, quiet ? 1ms : 10ms));
        watch(!input.empty());
    }
    return true;
}

void Child::when_busy(Clock::duration cpu, std::function<void()> then)
{
    // A sandbox's first process, which has served the program's runs before
    // this one, counts from now; any other, and the program it starts, is
    // new, and has used next to nothing yet.
    const std::optional<Clock::duration> now =
        process_->served_before() ? first_process_cpu() : std::optional<Clock::duration>();
    busy_after_ = cpu + now.value_or(Clock::duration::zero());
    when_busy_ = std::move(then);
    busy_asked_at_ = Clock::now();
}

void Child::when_asleep(std::function<void(bool)> changed)
{
    when_asleep_ = std::move(changed);
    busy_asked_at_ = Clock::now();
}

void Child::watch(bool feeding)
{
    constexpr auto every = std::chrono::milliseconds(50);
    if ((!when_busy_ && !when_asleep_ && !lowering_) || Clock::now() - busy_asked_at_ < every) {
        return;
    }
    busy_asked_at_ = Clock::now();
    if (lowering_) {
        lowering_ = !lower_priority();
    }
    const std::optional<Activity> seen = activity();
    if (!seen) { // the system does not say, and never will
        when_busy_ = nullptr;
        when_asleep_ = nullptr;
        return;
    }
    if (when_asleep_) {
        const bool asleep = !feeding && !seen->runnable && cpu_seen_ == seen->cpu;
        cpu_seen_ = seen->cpu;
        if (asleep != asleep_) {
            asleep_ = asleep;
            when_asleep_(asleep);
        }
    }
    if (when_busy_ && seen->cpu >= busy_after_) {
        std::function<void()> then = std::move(when_busy_);
        when_busy_ = nullptr;
        lowering_ = !lower_priority();
        then();
    }
}

void Child::collect(std::string_view& input, std::chrono::milliseconds wait)
{
    const std::size_t limit = output_limit_ == 0 ? std::string::npos : output_limit_;
    const std::size_t before = out_.size();
    process_->transfer(input, out_, err_, wait, limit);
    if (out_.size() > before) {
        const auto now = Clock::now();
        constexpr auto one_entry = std::chrono::milliseconds(1); // of arrivals_, at most
        if (!arrivals_.empty() && now - arrivals_.back().second < one_entry) {
            arrivals_.back().first = out_.size();
        } else {
            arrivals_.emplace_back(out_.size(), now);
        }
    }
    for (auto [buffer, stream] : {std::pair{&out_, Stream::output}, {&err_, Stream::errors}}) {
        if (buffer->size() > limit && overflowed_ == Stream::none) {
            overflowed_ = stream;
            process_->kill();
        }
        if (buffer->size() > limit) {
            buffer->resize(limit);
        }
    }
}

bool Child::send(std::string_view bytes, Clock::duration timeout)
{
    return pump(bytes, Clock::now() + timeout, [&bytes] { return bytes.empty(); });
}

bool Child::send_repeated(std::string_view unit, std::size_t size, Clock::duration timeout)
{
    // An empty unit would never fill the piece below, and that loop would not end.
    if (unit.empty()) {
        return size == 0;
    }
    const auto deadline = Clock::now() + timeout;
    std::string piece;
    // Whole copies only, so that consecutive pieces join without a break: "abc" gives 65538 bytes.
    while (piece.size() < std::size_t{64} * 1024) {
        piece.append(unit);
    }
    bool in_time = true;
    // For a size of 100000 and pieces of 65538, the second is cut to 34462. All pieces share one
    // deadline.
    for (std::size_t sent = 0; in_time && sent < size; sent += piece.size()) {
        in_time = send(std::string_view(piece).substr(0, size - sent),
                       std::max(deadline - Clock::now(), Clock::duration::zero()));
    }
    return in_time;
}

void Child::close_input()
{
    process_->close_input();
}

bool Child::read_until(const std::function<bool(const std::string&)>& done, Clock::duration timeout)
{
    std::string_view nothing;
    // pump() also succeeds when the output merely ended, so its result is dropped and done() asked
    // again.
    pump(nothing, Clock::now() + timeout, [&] { return done(out_) || process_->output_ended(); });
    return done(out_);
}

void Child::collect_written()
{
    std::string_view nothing;
    collect(nothing, 0ms);
    if (!terminal_) {
        return;
    }
    // The terminal hands what the program writes over from a kernel worker
    // of its own.  A read of ours waits for that worker where it finds
    // nothing (Linux), so what the program wrote before it was seen waiting
    // was read just now; where one does not, the first bytes may be longer
    // on their way than the quiet between them, on a busy machine, and are
    // waited for a while if none has come.  Bytes already there were no
    // reason to wait that long for more.
    constexpr auto first_bytes = std::chrono::milliseconds(50);
    auto wait = out_.empty() ? std::max(terminal_quiet_, first_bytes) : terminal_quiet_;
    for (std::size_t seen = std::string::npos; seen != out_.size(); wait = terminal_quiet_) {
        seen = out_.size();
        read_until([seen](const std::string& out) { return out.size() > seen; }, wait);
    }
}

bool Child::wait_end(Clock::duration timeout)
{
    std::string_view nothing;
    return pump(nothing, Clock::now() + timeout, [this] { return has_ended(); });
}

bool Child::running()
{
    return !has_ended();
}

bool Child::has_ended()
{
    const bool ended = process_->ended();
    if (ended && !ended_at_) {
        ended_at_ = Clock::now();
    }
    return ended;
}

Clock::time_point Child::written_at(std::size_t size) const
{
    if (size == 0 || arrivals_.empty()) {
        return started_at_;
    }
    const auto reached =
        std::find_if(arrivals_.begin(), arrivals_.end(),
                     [size](const auto& arrival) { return arrival.first >= size; });
    return reached == arrivals_.end() ? arrivals_.back().second : reached->second;
}

bool Child::output_ended() const
{
    return process_->output_ended();
}

Exit Child::finish(Clock::duration timeout)
{
    std::string_view nothing;
    const auto deadline = Clock::now() + timeout;
    const bool ended = pump(nothing, deadline, [this] {
        return has_ended() && process_->output_ended() && process_->errors_ended();
    });
    if (!ended && !has_ended()) {
        timed_out_ = overflowed_ == Stream::none;
        process_->kill();
        ended_at_ = Clock::now();
    }
    // What is still in the pipes, now that nothing is left to write more:
    // unless something escaped its group and holds them open, they end at once.
    pump(nothing, std::min(deadline, Clock::now() + 100ms),
         [this] { return process_->output_ended() && process_->errors_ended(); });
    // And what the runner itself learnt of the start once the run had ended.
    collect(nothing, 0ms);
    Exit exit = process_->exit();
    exit.timed_out = timed_out_;
    exit.overflowed = overflowed_;
    if (directory_ || !in_sandbox_.empty()) {
        // The run is over, its process group ended: a folder that holds
        // nothing and is as it was made may serve a later run.
        if (directory_) {
            exit.files_left = directory_->give_back();
        }
#ifndef _WIN32
        const std::vector<std::string>& inside = process_->files_left();
        exit.files_left.insert(exit.files_left.end(), inside.begin(), inside.end());
        std::sort(exit.files_left.begin(), exit.files_left.end());
#endif
    }
    return exit;
}

RunResult run(const std::filesystem::path& program, std::string_view input, const Limits& limits,
              Clock::duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    Child child(program, Stdio::pipe(), Stdio::pipe(), limits);
    // The result can be ignored: if the time ran out here, finish_run() gets zero and the child is
    // killed as timed out. Of 5 s, a send of 2 s leaves it 3 s.
    child.send(input, timeout);
    child.close_input();
    return finish_run(child, std::max(deadline - Clock::now(), Clock::duration::zero()));
}

RunResult finish_run(Child& child, Clock::duration timeout)
{
    RunResult result;
    // Has to come before the copies, as finish() still collects output.
    result.exit = child.finish(timeout);
    result.out = child.out();
    result.err = child.err();
    return result;
}

} // namespace sign_check
