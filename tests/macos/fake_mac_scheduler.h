#pragma once
// Timers on a clock of the test's own: nothing fires until the test moves
// the clock, and then in due order; posts wait for run_posted().
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "macos/mac_scheduler.h"

namespace macos_test {

class FakeMacScheduler final : public stelvane::MacScheduler {
public:
    long now_ms = 0;
    bool post_fails = false;
    std::vector<int> started;  // delays of every single-shot and timer, in order

    void single_shot(int ms, std::function<void()> fn) override {
        started.push_back(ms);
        add(ms, std::move(fn), nullptr);
    }
    std::unique_ptr<stelvane::MacTimer> start_timer(int ms, std::function<void()> fn) override {
        started.push_back(ms);
        auto alive = std::make_shared<bool>(true);
        add(ms, std::move(fn), alive);
        return std::make_unique<Timer>(alive);
    }
    void post(std::function<void()> fn) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (post_fails) throw std::runtime_error("no event loop");
        posted_.push_back(std::move(fn));
    }

    int pending() const {
        int n = 0;
        for (const auto& [due, entry] : timers_)
            if (!entry.alive || *entry.alive) ++n;
        return n;
    }
    std::size_t posted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return posted_.size();
    }
    void run_posted() {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            now.swap(posted_);
        }
        for (auto& fn : now) fn();
    }
    // Fires every timer due up to now + ms, in due order (timers a callback
    // starts fire too when they fall inside the span).
    void advance(long ms) {
        const long end = now_ms + ms;
        while (!timers_.empty() && timers_.begin()->first.first <= end) {
            auto node = timers_.extract(timers_.begin());
            now_ms = node.key().first;
            Entry& e = node.mapped();
            if (e.alive && !*e.alive) continue;
            if (e.alive) *e.alive = false;
            e.fn();
        }
        now_ms = end;
    }

private:
    struct Entry {
        std::function<void()> fn;
        std::shared_ptr<bool> alive;
    };
    class Timer final : public stelvane::MacTimer {
    public:
        explicit Timer(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
        ~Timer() override { *alive_ = false; }
        void cancel() override { *alive_ = false; }

    private:
        std::shared_ptr<bool> alive_;
    };
    void add(int ms, std::function<void()> fn, std::shared_ptr<bool> alive) {
        timers_.emplace(std::make_pair(now_ms + ms, seq_++), Entry{std::move(fn), std::move(alive)});
    }
    std::map<std::pair<long, long>, Entry> timers_;
    long seq_ = 0;
    std::mutex mutex_;
    std::vector<std::function<void()>> posted_;
};

}  // namespace macos_test
