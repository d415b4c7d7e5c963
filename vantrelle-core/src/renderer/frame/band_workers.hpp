#pragma once
// A small pool of threads that draw the bands of a large frame beside the event-loop thread.
// The threads start with the pool and wait for work; each frame hands them one job over a
// number of bands, which the caller's thread shares in and waits out at a gate. The pool
// joins its threads when it goes.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrelle_core::renderer::frame {

class BandWorkers {
public:
    using Job = std::function<void(uint32_t band)>;

    // Starts up to `helpers` threads; those the system refuses are left out, and `failure`
    // says why (empty when all started).
    explicit BandWorkers(uint32_t helpers);
    ~BandWorkers();
    BandWorkers(BandWorkers const&) = delete;
    BandWorkers& operator=(BandWorkers const&) = delete;

    // The helpers that run, beside the caller's thread.
    uint32_t helpers() const { return static_cast<uint32_t>(m_threads.size()); }
    std::string const& failure() const { return m_failure; }

    // Runs job(band) once for every band in [0, bands), on the helpers and on the calling
    // thread, and returns when every band is done. Bands are taken in order as threads come
    // free, so a thread done early takes another.
    void run(uint32_t bands, Job const& job);

private:
    void serve();
    // Under the lock: the next band to draw and its job, false once none is left; and a
    // band done.
    bool take(uint32_t& band, Job const*& job);
    void finish();

    std::mutex m_mutex;
    std::condition_variable m_work; // a job came, or the pool is going
    std::condition_variable m_done; // the job's last band is done
    Job const* m_job = nullptr;
    uint32_t m_bands = 0;
    uint32_t m_next = 0;
    uint32_t m_finished = 0;
    bool m_stopping = false;
    std::string m_failure;
    std::vector<std::thread> m_threads;
};

}
