#pragma once
#include <cstdint>
#include <functional>
namespace kv {
// Runs fn(firstRow, endRow) over rows [0, height) split into one band per worker
// (worker i takes rows i*height/N to (i+1)*height/N) and waits for all of them.
// `pixels` is the job's size; a small job runs on the calling thread. The bytes
// written never depend on the number of workers.
void runRowBands(int32_t height, uint64_t pixels, const std::function<void(int32_t, int32_t)>& fn);
}
