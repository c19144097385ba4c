// Layers for in-process tests of the compositor and the layer commands.
#pragma once

#include "tree/tree.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kv::test {

// A leaf at `path` (from the layer tree's root) of order `order` whose
// w x h picture has the pixel fill(x, y) (0xAARRGGBB), with alpha.
TreeNode* pictureLeaf(const std::string& path, int32_t w, int32_t h, int64_t order,
                      const std::function<uint32_t(int, int)>& fill);

}  // namespace kv::test
