// The pixel worker pool: row bands of one job spread over up to four
// threads, the starting thread taking the first band itself.
#include "compose/workers.h"

#include "core/engine.h"

#include <algorithm>
#include <span>
#include <system_error>

namespace kv {

namespace {

constexpr int32_t maxWorkers = 4;

void workerLoop(WorkerSlot& slot)
{
    std::unique_lock lock(slot.mutex);
    for (;;) {
        slot.start.wait(lock, [&] { return slot.posted || slot.stop; });
        if (slot.stop) return;
        slot.posted = false;  // taken: the starter may post the next job once this one is done
        const WorkerJob job = slot.job;
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*job.fn)(job.firstRow, job.endRow);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        slot.failure = failure;
        slot.finished = true;
        slot.done.notify_one();
    }
}

void stopPool(WorkerPoolState& pool)
{
    for (auto& slot : pool.slots) {
        {
            std::lock_guard lock(slot->mutex);
            slot->stop = true;
        }
        slot->start.notify_one();
    }
    for (auto& slot : pool.slots) slot->thread.join();
    pool.slots.clear();
    pool.count = 1;
}

// The pool that takes a job of `pixels`, or null when the job runs on the
// calling thread: there is no engine, one worker, a small job, or a job
// started from inside another one.
WorkerPoolState* poolFor(uint64_t pixels)
{
    if (!threadEngine && !currentEngine) return nullptr;
    WorkerPoolState& pool = engine().workers;
    return pool.count > 1 && !pool.busy && pixels >= pool.inlinePixels ? &pool : nullptr;
}

// Runs bands[0] on the calling thread and bands[i] on worker i, then waits
// for all of them. The workers' idle flag is clear meanwhile. Something
// thrown by a band is thrown again here once every band has ended.
void runBands(WorkerPoolState& pool, std::span<const WorkerJob> bands)
{
    std::atomic<bool>& idle = engine().core.workerIdle;
    pool.busy = true;
    idle = false;
    for (size_t i = 1; i < bands.size(); ++i) {
        WorkerSlot& slot = *pool.slots[i - 1];
        {
            std::lock_guard lock(slot.mutex);
            slot.job = bands[i];
            slot.posted = true;
            slot.finished = false;
        }
        slot.start.notify_one();
    }
    std::exception_ptr failure;
    try {
        (*bands[0].fn)(bands[0].firstRow, bands[0].endRow);
    } catch (...) {
        failure = std::current_exception();
    }
    for (size_t i = 1; i < bands.size(); ++i) {
        WorkerSlot& slot = *pool.slots[i - 1];
        std::unique_lock lock(slot.mutex);
        slot.done.wait(lock, [&] { return slot.finished; });
        if (!failure) failure = slot.failure;
        slot.failure = nullptr;
    }
    pool.busy = false;
    idle = true;
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

WorkerPoolState::~WorkerPoolState() { stopPool(*this); }

int32_t workerCount(uint32_t processors, uint32_t limit)
{
    return static_cast<int32_t>(std::clamp<uint32_t>(std::min(processors, limit), 1, maxWorkers));
}

void startWorkers(int32_t count)
{
    WorkerPoolState& pool = engine().workers;
    stopPool(pool);
    count = std::clamp(count, 1, maxWorkers);
    for (int32_t i = 1; i < count; ++i) {
        auto slot = std::make_unique<WorkerSlot>();
        try {
            slot->thread = std::thread(workerLoop, std::ref(*slot));
        } catch (const std::system_error&) {
            break;
        }
        pool.slots.push_back(std::move(slot));
    }
    pool.count = static_cast<int32_t>(pool.slots.size()) + 1;
}

void stopWorkers() { stopPool(engine().workers); }

namespace {

// Runs fn over rows [0, height) in one band per worker, worker i taking rows
// [bound(i), bound(i + 1)); a band left empty is not handed out.
template <typename Bound>
void runBetween(WorkerPoolState& pool, int32_t height, const std::function<void(int32_t, int32_t)>& fn, Bound bound)
{
    const int32_t n = pool.count;
    WorkerJob bands[maxWorkers];
    size_t used = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t first = i == 0 ? 0 : bound(i), end = i + 1 == n ? height : bound(i + 1);
        if (first < end) bands[used++] = {&fn, first, end};
    }
    runBands(pool, std::span(bands, used));
}

}  // namespace

void runRowBands(int32_t height, uint64_t pixels, const std::function<void(int32_t, int32_t)>& fn)
{
    if (height <= 0) return;
    WorkerPoolState* pool = poolFor(pixels);
    if (!pool || height == 1) {
        fn(0, height);
        return;
    }
    // Worker i's rows are fixed by i alone.
    const int64_t n = pool->count;
    runBetween(*pool, height, fn, [&](int32_t i) { return static_cast<int32_t>(i * int64_t{height} / n); });
}

void runRowBandsByWork(std::span<const uint64_t> work, const std::function<void(int32_t, int32_t)>& fn)
{
    if (work.size() < 2) return;
    const auto height = static_cast<int32_t>(work.size() - 1);
    const uint64_t total = work.back();
    WorkerPoolState* pool = poolFor(total);
    if (!pool || height == 1) {
        fn(0, height);
        return;
    }
    // Worker i starts at the row whose work before it is nearest to i / N
    // of the whole.
    const uint64_t n = static_cast<uint64_t>(pool->count);
    runBetween(*pool, height, fn, [&](int32_t i) {
        const uint64_t share = total / n * static_cast<uint64_t>(i) + total % n * static_cast<uint64_t>(i) / n;
        auto y = std::lower_bound(work.begin(), work.end(), share);
        if (y != work.begin() && share - *(y - 1) < *y - share) --y;
        return static_cast<int32_t>(y - work.begin());
    });
}

void runTwoJobs(uint64_t pixels, const std::function<void()>& first, const std::function<void()>& second)
{
    WorkerPoolState* pool = poolFor(pixels);
    if (!pool) {
        first();
        second();
        return;
    }
    const std::function<void(int32_t, int32_t)> runFirst = [&](int32_t, int32_t) { first(); };
    const std::function<void(int32_t, int32_t)> runSecond = [&](int32_t, int32_t) { second(); };
    const WorkerJob jobs[2] = {{&runFirst, 0, 1}, {&runSecond, 1, 2}};
    runBands(*pool, jobs);
}

}  // namespace kv
