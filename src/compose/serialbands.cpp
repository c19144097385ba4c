// Row bands on the calling thread alone, until the worker pool takes over.
#include "compose/workers.h"

namespace kv {

void runRowBands(int32_t height, uint64_t, const std::function<void(int32_t, int32_t)>& fn)
{
    if (height > 0) fn(0, height);
}

}  // namespace kv
