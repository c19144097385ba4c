// The pixel worker pool: how a job is cut into row bands, that the bytes do
// not depend on the number of workers, the hand-off under many quick jobs,
// and the pool's life with the engine.
#include "compose/workers.h"
#include "harness/harness.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <stdexcept>

namespace kv {
namespace {

// An engine with a pool of `count` workers that takes every job, however
// small.
struct Pool : test::TestEngine {
    explicit Pool(int32_t count)
    {
        startWorkers(count);
        engine.workers.inlinePixels = 0;
    }
};

struct Band {
    int32_t first, end;
    std::thread::id thread;
    auto operator<=>(const Band&) const = default;
};

// Runs one job of `height` rows and returns its bands, in row order.
std::vector<Band> bandsOf(int32_t height, uint64_t pixels = 1)
{
    std::mutex mutex;
    std::vector<Band> bands;
    runRowBands(height, pixels, [&](int32_t first, int32_t end) {
        std::lock_guard lock(mutex);
        bands.push_back({first, end, std::this_thread::get_id()});
    });
    std::sort(bands.begin(), bands.end());
    return bands;
}

TEST(Workers, RowsOfUnevenCostAreSharedByTheirWork)
{
    struct Case {
        int32_t workers;
        std::vector<uint64_t> work;  // the cost of the rows before each row
        std::vector<std::pair<int32_t, int32_t>> bands;
    };
    const Case cases[] = {
        {2, {0, 10, 20, 30, 40}, {{0, 2}, {2, 4}}},             // even rows: halves
        {2, {0, 10, 10, 10, 40}, {{0, 3}, {3, 4}}},             // one dear row alone
        {2, {0, 0, 0, 0, 100, 100}, {{0, 4}, {4, 5}}},          // all the work in row 3: a tie goes later
        {4, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {{0, 2}, {2, 4}, {4, 6}, {6, 8}}},
        {2, {0, 0, 0}, {{0, 2}}},                               // no work: one band
    };
    for (const Case& c : cases) {
        Pool pool(c.workers);
        std::mutex mutex;
        std::vector<std::pair<int32_t, int32_t>> bands;
        runRowBandsByWork(c.work, [&](int32_t first, int32_t end) {
            std::lock_guard lock(mutex);
            bands.emplace_back(first, end);
        });
        std::sort(bands.begin(), bands.end());
        EXPECT_EQ(bands, c.bands) << c.work.back();
    }
}

TEST(Workers, WorkerIOfNTakesRowsIHDivNToIPlusOneHDivN)
{
    for (int32_t n = 1; n <= 4; ++n) {
        Pool pool(n);
        ASSERT_EQ(pool.engine.workers.count, n);
        for (int32_t height = 0; height <= 40; ++height) {
            SCOPED_TRACE(::testing::Message() << n << " workers, " << height << " rows");
            std::vector<std::pair<int32_t, int32_t>> expected;
            for (int32_t i = 0; i < n; ++i)
                if (i * height / n < (i + 1) * height / n) expected.emplace_back(i * height / n, (i + 1) * height / n);
            std::vector<std::pair<int32_t, int32_t>> rows;
            std::set<std::thread::id> threads;
            for (const Band& b : bandsOf(height)) {
                rows.emplace_back(b.first, b.end);
                threads.insert(b.thread);
            }
            // The expected bands are disjoint and cover 0..height in order.
            EXPECT_EQ(rows, expected);
            EXPECT_EQ(threads.size(), expected.size());  // each band on a thread of its own
            if (!expected.empty()) {
                EXPECT_EQ(bandsOf(height).front().thread, std::this_thread::get_id());
            }
        }
    }
}

TEST(Workers, SmallJobsAndJobsInsideJobsRunOnTheCallingThread)
{
    test::TestEngine t;
    startWorkers(4);
    const uint64_t small = t.engine.workers.inlinePixels - 1;
    auto here = std::this_thread::get_id();
    EXPECT_EQ(bandsOf(40, small), (std::vector<Band>{{0, 40, here}}));
    EXPECT_EQ(bandsOf(1, UINT64_MAX), (std::vector<Band>{{0, 1, here}}));
    EXPECT_TRUE(bandsOf(0, UINT64_MAX).empty());

    // A band that starts a job of its own runs that job whole, on its thread.
    std::mutex mutex;
    std::vector<std::pair<Band, std::vector<Band>>> inner;
    runRowBands(8, UINT64_MAX, [&](int32_t first, int32_t end) {
        auto bands = bandsOf(5, UINT64_MAX);
        std::lock_guard lock(mutex);
        inner.push_back({{first, end, std::this_thread::get_id()}, bands});
    });
    ASSERT_EQ(inner.size(), 4u);
    for (const auto& [outer, bands] : inner) EXPECT_EQ(bands, (std::vector<Band>{{0, 5, outer.thread}}));
}

TEST(Workers, TheBytesAreTheSameForOneTwoAndFourWorkers)
{
    // Each row of the output reads three rows of the input, as a scaler or a
    // blend with its source does.
    constexpr int32_t width = 64, height = 97;
    std::vector<uint32_t> source(width * height);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint32_t>(i * 2654435761u);
    auto run = [&](int32_t workers) {
        Pool pool(workers);
        std::vector<uint32_t> out(source.size(), 0xDEADBEEF);
        runRowBands(height, width * height, [&](int32_t first, int32_t end) {
            for (int32_t y = first; y < end; ++y)
                for (int32_t x = 0; x < width; ++x) {
                    int32_t above = std::max(y - 1, 0), below = std::min(y + 1, height - 1);
                    out[y * width + x] = source[above * width + x] ^ source[y * width + x] ^ (source[below * width + x] >> 1);
                }
        });
        return out;
    };
    auto one = run(1);
    EXPECT_TRUE(run(2) == one);
    EXPECT_TRUE(run(4) == one);
    EXPECT_EQ(std::count(one.begin(), one.end(), 0xDEADBEEF), 0);
}

TEST(Workers, TwoJobsRunAtOnceWithTwoWorkersAndInTurnWithOne)
{
    for (int32_t n : {1, 2, 4}) {
        Pool pool(n);
        std::thread::id first, second;
        runTwoJobs(1, [&] { first = std::this_thread::get_id(); }, [&] { second = std::this_thread::get_id(); });
        EXPECT_EQ(first, std::this_thread::get_id());
        if (n == 1) {
            EXPECT_EQ(second, std::this_thread::get_id());
        } else {
            EXPECT_NE(second, first);
        }
    }
}

TEST(Workers, ManyQuickJobsInARowLoseNoWakeUp)
{
    Pool pool(4);
    constexpr int32_t height = 7;
    std::vector<int> rows(height, 0);
    constexpr int jobs = 20000;
    for (int j = 0; j < jobs; ++j) {
        runRowBands(height, 1, [&](int32_t first, int32_t end) {
            for (int32_t y = first; y < end; ++y) ++rows[y];
        });
        if (j % 2) runTwoJobs(1, [&] { ++rows[0]; }, [&] { ++rows[1]; });
    }
    EXPECT_EQ(rows, (std::vector<int>{jobs * 3 / 2, jobs * 3 / 2, jobs, jobs, jobs, jobs, jobs}));
}

TEST(Workers, TheIdleFlagIsClearWhileAJobRuns)
{
    Pool pool(2);
    std::atomic<bool>& idle = pool.engine.core.workerIdle;
    EXPECT_TRUE(idle);
    std::atomic<int> seenBusy{0};
    runRowBands(4, 1, [&](int32_t, int32_t) { seenBusy += idle ? 0 : 1; });
    EXPECT_EQ(seenBusy, 2);
    EXPECT_TRUE(idle);
}

TEST(Workers, WhatABandThrowsReachesTheCallerAfterEveryBandEnded)
{
    Pool pool(4);
    std::atomic<int> ended{0};
    auto job = [&](int32_t first, int32_t) {
        if (first == 10) throw std::runtime_error("band 2");
        ++ended;
    };
    EXPECT_THROW(runRowBands(40, 1, job), std::runtime_error);
    EXPECT_EQ(ended, 3);
    EXPECT_TRUE(pool.engine.core.workerIdle);
    EXPECT_EQ(bandsOf(40).size(), 4u);  // the pool still works
}

TEST(Workers, CountFollowsTheProcessorsAndTheLimit)
{
    struct Case {
        uint32_t processors, limit;
        int32_t workers;
    };
    for (auto c : {Case{1, 4, 1}, Case{2, 4, 2}, Case{3, 4, 3}, Case{64, 4, 4}, Case{0, 4, 1}, Case{8, 1, 1}})
        EXPECT_EQ(workerCount(c.processors, c.limit), c.workers) << c.processors << " processors, limit " << c.limit;
    EXPECT_GE(platform::usableProcessors(), 1u);
}

// A started engine's pool: its size from this process's processors and the
// player's option file, gone again after shutdown.
struct StartedEngine : test::TestEngine {
    explicit StartedEngine(bool singleThreaded)
    {
        writeSettings({});
        computeProgramPaths(test::binFolder() + "/kvengine", folder.str());
        if (singleThreaded) {
            // kvcfg.dat: 32 entries, entry 4 (the worker limit) 0.
            const std::vector<char> options(32 * 4, 0);
            std::ofstream(folder.path() / "kvcfg.dat", std::ios::binary)
                .write(options.data(), static_cast<std::streamsize>(options.size()));
        }
    }
};

TEST(Workers, StartWithTheEngineAndEndWithItsShutdown)
{
    for (bool singleThreaded : {false, true}) {
        SCOPED_TRACE(singleThreaded ? "limit 0" : "no option file");
        StartedEngine t(singleThreaded);
        ASSERT_EQ(initEngine(), 0);
        const WorkerPoolState& pool = t.engine.workers;
        int32_t expected = singleThreaded ? 1 : workerCount(platform::usableProcessors(), 4);
        EXPECT_EQ(t.engine.core.processorCount, platform::usableProcessors());
        EXPECT_EQ(pool.count, expected);
        EXPECT_EQ(pool.slots.size(), static_cast<size_t>(expected - 1));
        EXPECT_EQ(shutdownEngine(), 0);
        EXPECT_EQ(pool.count, 1);
        EXPECT_TRUE(pool.slots.empty());
    }
}

TEST(Workers, EndWithTheEngineThatOwnsThem)
{
    // Left running, the threads are joined when the engine goes; a thread
    // left joinable would end the process.
    for (int round = 0; round < 3; ++round) {
        Pool pool(4);
        EXPECT_EQ(bandsOf(4).size(), 4u);
    }
    // A pool started again replaces the one before.
    Pool pool(4);
    startWorkers(2);
    EXPECT_EQ(pool.engine.workers.slots.size(), 1u);
    EXPECT_EQ(bandsOf(4).size(), 2u);
}

}  // namespace
}  // namespace kv
