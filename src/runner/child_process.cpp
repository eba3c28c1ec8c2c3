#include "child_process.hpp"

#include "child_process_platform.hpp"

#include <algorithm>
#include <memory>

namespace sign_check {

Child::Child(const std::filesystem::path& program, const Stdio& in, const Stdio& out)
    : process_(std::make_unique<Process>(program, in, out))
{
}

#ifndef _WIN32
Child::Child(const std::filesystem::path& program, Terminal terminal)
    : process_(std::make_unique<Process>(program, terminal))
{
}
#endif

Child::~Child() = default;

bool Child::pump(std::string_view& input, Clock::time_point deadline,
                 const std::function<bool()>& stop)
{
    while (!stop()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // Wake up now and then even with nothing to move, so that stop() can
        // notice the child ending.
        process_->transfer(input, out_, err_, std::min<std::chrono::milliseconds>(left, 10ms));
    }
    return true;
}

bool Child::send(std::string_view bytes, Clock::duration timeout)
{
    return pump(bytes, Clock::now() + timeout, [&bytes] { return bytes.empty(); });
}

void Child::close_input()
{
    process_->close_input();
}

bool Child::read_until(const std::function<bool(const std::string&)>& done, Clock::duration timeout)
{
    std::string_view nothing;
    pump(nothing, Clock::now() + timeout, [&] { return done(out_) || process_->output_ended(); });
    return done(out_);
}

bool Child::running()
{
    return !process_->ended();
}

Exit Child::finish(Clock::duration timeout)
{
    std::string_view nothing;
    const bool ended = pump(nothing, Clock::now() + timeout, [this] {
        return process_->ended() && process_->output_ended() && process_->errors_ended();
    });
    if (!ended) {
        if (!process_->ended()) {
            process_->kill();
        }
        process_->transfer(nothing, out_, err_, 0ms);
    }
    return process_->exit();
}

RunResult run(const std::filesystem::path& program, std::string_view input, Clock::duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    Child child(program, Stdio::pipe(), Stdio::pipe());
    child.send(input, timeout);
    child.close_input();
    return finish_run(child, std::max(deadline - Clock::now(), Clock::duration::zero()));
}

RunResult finish_run(Child& child, Clock::duration timeout)
{
    RunResult result;
    result.exit = child.finish(timeout);
    result.out = child.out();
    result.err = child.err();
    return result;
}

} // namespace sign_check
