/*
 * Runs posted jobs on a bounded set of detached threads that grows with demand and shrinks when
 * idle. post leaves a job to an idle thread, starts another thread for it or refuses it, and the
 * threads take jobs from the front of one shared queue. A single mutex guards the queue and the
 * counters, and it is released before a job, a refusal or a thread start runs outside code.
 */
#include "backend/tool_request_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/guard.h"
#include "base/log.h"

namespace stelvane {

struct ToolRequestPool::Shared {
    explicit Shared(Limits l) : limits(at_least_one_thread(std::move(l))) {}
    static Limits at_least_one_thread(Limits l) {
        // With a limit of 0 no thread would ever be started, and a posted job would wait in the
        // queue for good.
        if (l.threads < 1) l.threads = 1;
        if (l.queued < 0) l.queued = 0;
        return l;
    }
    const Limits limits;
    std::mutex m;
    std::condition_variable work;
    std::deque<Job> jobs;
    int alive = 0;  // threads started and not yet ended
    int idle = 0;   // of those, waiting for a job
    bool closed = false;
};

namespace {

void run_tool_pool_thread(const std::shared_ptr<ToolRequestPool::Shared>& s) {
    std::unique_lock<std::mutex> lock(s->m);
    for (;;) {
        if (s->jobs.empty()) {
            // Looked at only when the queue is empty, so jobs queued before the pool closed still
            // run.
            if (s->closed) break;
            ++s->idle;
            const bool woken = s->work.wait_for(lock, s->limits.idle, [&] { return !s->jobs.empty() || s->closed; });
            --s->idle;
            if (!woken) break;  // idle long enough
            continue;
        }
        std::function<void()> job = std::move(s->jobs.front().run);
        s->jobs.pop_front();
        lock.unlock();
        guarded("tool request worker", [&] { job(); });
        job = nullptr;  // what the job holds goes before the thread waits again
        lock.lock();
    }
    // Still under the lock that saw the queue empty, so post cannot count on a thread that has
    // already decided to end.
    --s->alive;
}

}  // namespace

ToolRequestPool::ToolRequestPool(Limits limits) : shared_(std::make_shared<Shared>(std::move(limits))) {}

ToolRequestPool::~ToolRequestPool() {
    {
        // Set under the lock so that a thread between its check and its wait cannot miss the
        // wake-up.
        std::lock_guard<std::mutex> lock(shared_->m);
        shared_->closed = true;
    }
    shared_->work.notify_all();
}

bool ToolRequestPool::post(Job job) {
    const std::shared_ptr<Shared> s = shared_;
    std::unique_lock<std::mutex> lock(s->m);
    // A woken thread counts as idle until it has the lock again, so each queued job is set against
    // one idle thread: with 2 idle and 1 queued none is started, with 1 idle and 1 queued another
    // is, if the limit allows.
    const bool start = s->idle <= static_cast<int>(s->jobs.size()) && s->alive < s->limits.threads;
    if (!start && s->alive > 0 && static_cast<int>(s->jobs.size()) >= s->limits.queued) {
        const std::string why = "demasiadas solicitudes en curso (" + std::to_string(s->alive) + " en ejecución, " +
                                std::to_string(s->jobs.size()) + " en espera)";
        // Released first, so that refuse may call the pool again without a deadlock.
        lock.unlock();
        guarded("tool request refusal", [&] { job.refuse(why); });
        return false;
    }
    s->jobs.push_back(std::move(job));
    if (!start) {
        s->work.notify_one();
        return true;
    }
    // Counted before the thread exists, so that posts running side by side cannot exceed the
    // limit; a failed start takes it back below.
    ++s->alive;
    lock.unlock();
    std::string failure;
    try {
        auto body = [s] { run_tool_pool_thread(s); };
        if (s->limits.start_thread) {
            s->limits.start_thread(body);
        } else {
            std::thread(body).detach();
        }
        return true;
    } catch (...) {
        failure = current_exception_message();
    }
    // No thread for this job. While another one lives it takes the job; with
    // none left every queued job is refused, since nothing would run it.
    lock.lock();
    --s->alive;
    if (s->alive > 0) {
        s->work.notify_one();
        return true;
    }
    std::deque<Job> stranded;
    stranded.swap(s->jobs);
    lock.unlock();
    const std::string why = "no se pudo iniciar un hilo para la solicitud: " + failure;
    for (Job& j : stranded) guarded("tool request refusal", [&] { j.refuse(why); });
    return false;
}

int ToolRequestPool::threads() const {
    std::lock_guard<std::mutex> lock(shared_->m);
    return shared_->alive;
}

int ToolRequestPool::queued() const {
    std::lock_guard<std::mutex> lock(shared_->m);
    return static_cast<int>(shared_->jobs.size());
}

}  // namespace stelvane
