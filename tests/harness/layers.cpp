/*
 * Adds a leaf layer of a w×h image under the layer tree's root, its pixels taken from the caller's
 * fill function.
 */
#include "harness/layers.h"

#include "core/engine.h"
#include "image/layerrecord.h"

#include <gtest/gtest.h>

namespace kv::test {

TreeNode* pictureLeaf(const std::string& path, int32_t w, int32_t h, int64_t order,
                      const std::function<uint32_t(int, int)>& fill)
{
    TreeNode* node = createNode(engine().trees.layers.root.get(), path, LeafNode, order);
    LayerRecord* r = createLayerRecord(node);
    Image image;
    EXPECT_TRUE(allocImage(image, w, h, false, ""));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.pixels()[y * w + x] = fill(x, y);
    replaceImage(*r, std::move(image), true);
    return node;
}

}  // namespace kv::test
