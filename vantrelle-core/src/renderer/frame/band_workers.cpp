/*
 * Shares each run's bands between the helper threads and the caller under one mutex: run publishes
 * the job and resets the counters, take hands out band numbers in order, and finish counts them
 * until the last one wakes run's wait. Between jobs, helpers sleep in serve on the work condition.
 * They leave only when the destructor sets the stop flag.
 */
#include "vantrelle-core/src/renderer/frame/band_workers.hpp"

#include <system_error>

namespace vantrelle_core::renderer::frame {

BandWorkers::BandWorkers(uint32_t helpers)
{
    m_threads.reserve(helpers);
    for (uint32_t i = 0; i < helpers; ++i) {
        try {
            // A thread the system refuses throws here; the ones already started keep serving, and
            // no further threads are tried.
            m_threads.emplace_back([this] { serve(); });
        } catch (std::system_error const& error) {
            m_failure = error.what();
            break;
        }
    }
}

BandWorkers::~BandWorkers()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void BandWorkers::run(uint32_t bands, Job const& job)
{
    std::unique_lock lock(m_mutex);
    m_job = &job;
    m_bands = bands;
    m_next = 0;
    m_finished = 0;
    if (!m_threads.empty())
        m_work.notify_all();
    uint32_t band = 0;
    Job const* taken = nullptr;
    // The caller takes bands like any helper, so with no helpers it draws every band itself; with
    // zero bands the wait below passes at once.
    while (take(band, taken)) {
        lock.unlock();
        (*taken)(band);
        lock.lock();
        finish();
    }
    // The helpers' last bands: none of them touches the job once the count is full.
    m_done.wait(lock, [this] { return m_finished == m_bands; });
    m_job = nullptr;
}

void BandWorkers::serve()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_work.wait(lock, [this] { return m_stopping || m_next < m_bands; });
        if (m_stopping)
            return;
        uint32_t band = 0;
        Job const* job = nullptr;
        while (take(band, job)) {
            lock.unlock();
            (*job)(band);
            lock.lock();
            finish();
        }
    }
}

bool BandWorkers::take(uint32_t& band, Job const*& job)
{
    if (m_next >= m_bands)
        return false;
    band = m_next++;
    job = m_job;
    return true;
}

void BandWorkers::finish()
{
    if (++m_finished == m_bands)
        m_done.notify_one();
}

}
