#include "workers.h"

#include <algorithm>

namespace {

void serve(Workers& workers) {
    uint64_t tasks_run = 0;
    for (;;) {
        std::unique_lock<std::mutex> lock(workers.mutex);
        workers.woken.wait(lock,
                           [&] { return workers.ending || workers.tasks_begun != tasks_run; });
        if (workers.tasks_begun == tasks_run) {
            return;  // ending, and nothing left to run
        }
        tasks_run = workers.tasks_begun;
        // Not replaced before every thread is done with it, so it is run without the lock.
        const std::function<void()>& task = workers.task;
        lock.unlock();
        task();
        lock.lock();
        if (--workers.busy == 0) {
            workers.finished.notify_all();
        }
    }
}

}  // namespace

Workers::~Workers() {
    wait_for_workers(*this);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    woken.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void set_worker_count(Workers& workers, size_t count) {
    workers.count = std::max<size_t>(count, 1);
}

void begin_on_workers(Workers& workers, std::function<void()> task) {
    {
        const std::lock_guard<std::mutex> lock(workers.mutex);
        workers.task = std::move(task);
        workers.busy = workers.count;
        ++workers.tasks_begun;
    }
    workers.woken.notify_all();
    // A thread made now finds the task begun: the first is at work while the others are made.
    while (workers.threads.size() < workers.count) {
        workers.threads.emplace_back(serve, std::ref(workers));
    }
}

void wait_for_workers(Workers& workers) {
    std::unique_lock<std::mutex> lock(workers.mutex);
    workers.finished.wait(lock, [&] { return workers.busy == 0; });
}

void run_on_workers(Workers& workers, std::function<void()> task) {
    begin_on_workers(workers, std::move(task));
    wait_for_workers(workers);
}
