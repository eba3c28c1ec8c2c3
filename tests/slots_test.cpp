// The slots that bound the learner processes of a whole class: a run that
// sleeps gives its slot to the next, counts again once it computes, and the
// runs that exist at once are bounded whatever they do.  Threads stand for
// the runs; what each did is logged in order.

#include "run.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sign_check::verify {
namespace {

using namespace std::chrono_literals;

// What the runs did, in order; a wait for an entry fails after a few
// seconds rather than hang.
class Log {
  public:
    void add(const std::string& entry)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            entries_.push_back(entry);
        }
        changed_.notify_all();
    }
    bool await(const std::string& entry)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] {
            return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
        });
    }
    std::vector<std::string> entries()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// A run on a thread of its own: it takes a slot, logs it, and ends once told.
class Runner {
  public:
    Runner(Slots& slots, Log& log, std::string name)
        : thread_([this, &slots, &log, name = std::move(name)] {
              const Slot slot(slots);
              log.add(name);
              std::unique_lock<std::mutex> lock(mutex_);
              told_.wait(lock, [this] { return end_; });
          })
    {
    }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;
    Runner(Runner&&) = delete;
    Runner& operator=(Runner&&) = delete;
    ~Runner()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            end_ = true;
        }
        told_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable told_;
    bool end_ = false;
    std::thread thread_;
};

// Each test gives every slot of its own back before it waits for a runner's
// end, so that one still waiting for a slot starts and ends.

// A run asleep, or one that has written its verdict and only has to end,
// lets the next take its slot; seen to compute again, it counts at once.
TEST(Slots, CountTheRunsThatComputeNotThoseAsleep)
{
    struct Case {
        const char* what;
        void (Slot::*gives_back)();
    };
    for (const Case& c :
         {Case{"first sleeps", &Slot::asleep}, Case{"first answers", &Slot::answered}}) {
        SCOPED_TRACE(c.what);
        Slots slots(1);
        Log log;
        auto first = std::make_unique<Slot>(slots);
        auto next = std::make_unique<Runner>(slots, log, "next starts");
        log.add(c.what);
        ((*first).*c.gives_back)();
        EXPECT_TRUE(log.await("next starts"));
        // Awake again, it counts at once: the one after waits for both.
        log.add("first wakes");
        first->awake();
        auto after = std::make_unique<Runner>(slots, log, "after starts");
        std::this_thread::sleep_for(50ms);
        log.add("next ends");
        next.reset();
        std::this_thread::sleep_for(50ms);
        log.add("first ends");
        first.reset();
        EXPECT_TRUE(log.await("after starts"));
        after.reset();
        EXPECT_EQ(log.entries(),
                  (std::vector<std::string>{c.what, "next starts", "first wakes", "next ends",
                                            "first ends", "after starts"}));
    }
}

TEST(Slots, BoundTheRunsThatExistAsleepOrNot)
{
    Slots slots(1);
    Log log;
    std::vector<std::unique_ptr<Slot>> asleep;
    for (unsigned i = 0; i < Slots::runs_per_slot; ++i) {
        asleep.push_back(std::make_unique<Slot>(slots));
        asleep.back()->asleep();
    }
    auto one_more = std::make_unique<Runner>(slots, log, "one more starts");
    std::this_thread::sleep_for(50ms);
    log.add("one asleep ends");
    asleep.pop_back();
    EXPECT_TRUE(log.await("one more starts"));
    one_more.reset();
    // A lowered run gives its slot back for good, but still exists.
    asleep.push_back(std::make_unique<Slot>(slots));
    asleep.back()->lower();
    asleep.back()->awake();
    asleep.front()->lower(); // asleep, then lowered: nothing more to give back
    auto computing = std::make_unique<Runner>(slots, log, "one computes");
    std::this_thread::sleep_for(50ms);
    log.add("a lowered one ends");
    asleep.pop_back();
    const bool started = log.await("one computes");
    asleep.clear();
    computing.reset();
    EXPECT_TRUE(started);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"one asleep ends", "one more starts",
                                                       "a lowered one ends", "one computes"}));
}

} // namespace
} // namespace sign_check::verify
