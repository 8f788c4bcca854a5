// The batch's threads, made once and shared by its stages: the walk, the locating of the songs
// and the conversions each run on all of them in turn. Making a thread costs about as much as
// walking a folder, so a stage that made its own would spend its time starting.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct Workers {
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers();  // waits for the task begun last and ends the threads

    size_t count = 0;  // the threads to have; made by the first task, so that it starts at once
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable woken;     // a task begun, or the end
    std::condition_variable finished;  // every thread is done with the task
    std::function<void()> task;
    uint64_t tasks_begun = 0;
    size_t busy = 0;  // threads not yet done with the task begun last
    bool ending = false;
};

// Sets how many threads there are (at least one); they are made as the first task begins.
void set_worker_count(Workers& workers, size_t count);

// Has every thread run task once, and returns at once; the task itself shares out its work.
// The task begun before must be finished (wait_for_workers).
void begin_on_workers(Workers& workers, std::function<void()> task);

void wait_for_workers(Workers& workers);

// begin_on_workers and wait_for_workers.
void run_on_workers(Workers& workers, std::function<void()> task);
