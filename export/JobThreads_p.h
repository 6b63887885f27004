#pragma once
// The export job's helper threads, besides its own worker thread. Inside the export only.

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace exportjob {

// One extra thread of the job, running one task at a time.
class Helper
{
public:
    Helper();
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;
    ~Helper();

    void post(std::function<void()> task);
    // Waits for the posted task; what it threw is thrown here.
    void wait();

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::function<void()> m_task;
    std::exception_ptr m_error;
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_thread; // last: starts after the members it uses
};

// The job's helper threads, started when first needed and joined with the job.
class Helpers
{
public:
    Helper &first() { return *at(0); }
    // fn(0) ... fn(n - 1) on the helpers and the calling thread; returns when all are done.
    void forEach(int n, const std::function<void(int)> &fn);

private:
    Helper *at(int h);
    std::vector<std::unique_ptr<Helper>> m_helpers;
};

} // namespace exportjob
