// src/compose/workers.h
#pragma once
#include <cstdint>
#include <functional>
#include <span>
namespace kv {
// Runs fn(firstRow, endRow) over rows [0, height) split into one band per worker
// (worker i takes rows i*height/N to (i+1)*height/N) and waits for all of them.
// `pixels` is the job's size; a small job runs on the calling thread. The bytes
// written never depend on the number of workers.
void runRowBands(int32_t height, uint64_t pixels, const std::function<void(int32_t, int32_t)>& fn);
// The same over rows [0, work.size() - 1) of uneven cost: work[y] is the
// cost of the rows before row y (so work[0] is 0 and work.back() the job's
// size), and each worker takes rows of about an equal share of it.
void runRowBandsByWork(std::span<const uint64_t> work, const std::function<void(int32_t, int32_t)>& fn);
}

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kv {

// The pixel worker pool. Worker 0 is the thread that starts a job (the
// engine's main thread); workers 1..N-1 are threads of their own that sleep
// until they are handed a band. Only the main thread starts jobs, and it
// waits until every band is done, so a band may write its destination rows
// without a lock.

// One band of a job: what to call and with which rows.
struct WorkerJob {
    const std::function<void(int32_t, int32_t)>* fn = nullptr;
    int32_t firstRow = 0;
    int32_t endRow = 0;
};

// A worker thread and its hand-off, guarded by `mutex`: the starter posts a
// job and signals `start`; the worker takes it (clearing `posted`), runs it
// and signals `done` once `finished` is set.
struct WorkerSlot {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable start;
    std::condition_variable done;
    WorkerJob job;
    bool posted = false;
    bool finished = true;
    bool stop = false;
    std::exception_ptr failure;  // what the job threw, passed on to the starter
};

struct WorkerPoolState {
    WorkerPoolState() = default;
    ~WorkerPoolState();  // stops the workers
    WorkerPoolState(const WorkerPoolState&) = delete;
    WorkerPoolState& operator=(const WorkerPoolState&) = delete;

    int32_t count = 1;  // N, the starting thread included
    std::vector<std::unique_ptr<WorkerSlot>> slots;  // workers 1..N-1
    // Jobs of less work run on the calling thread: waking a worker costs
    // about as much as a frame of a hundred small glyph layers (some
    // 500,000 units, a blended pixel counting 4), so it pays only above
    // twice that. Work is in pixels for most jobs; composition counts a
    // blended pixel as 4 and a copied one as 1.
    uint64_t inlinePixels = 1 << 20;
    bool busy = false;  // a job is running; a job started inside it runs inline
};

// The workers for `processors` usable processors and the player's limit (1
// when multi-threaded drawing is off): min(limit, processors), at least 1,
// at most 4.
int32_t workerCount(uint32_t processors, uint32_t limit);
// Starts the pool of the current engine with `count` workers (1..4), stopping
// any pool it had. A thread that cannot be created leaves the pool smaller.
void startWorkers(int32_t count);
// Wakes the current engine's workers, lets them end and joins them; the pool
// is then 1 worker, the calling thread.
void stopWorkers();
// Runs two independent jobs, at once when the pool has two workers or more,
// and waits for both. `pixels` is their size together, as for runRowBands.
void runTwoJobs(uint64_t pixels, const std::function<void()>& first, const std::function<void()>& second);

}  // namespace kv
