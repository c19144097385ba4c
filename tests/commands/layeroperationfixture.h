// The fixture of the layer operation tests: the command built by hand
// over layers made in-process, and the 37 x 23 test picture.
#pragma once

#include "blend/blend.h"
#include "compose/composite.h"
#include "harness/expressions.h"
#include "harness/layers.h"
#include "image/layerrecord.h"
#include "vm/commandtest.h"

#include <algorithm>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace kv::test {

constexpr uint8_t slotOperation = 2, slotOptions = 14;

// An argument: a number (with its operator) or a text.
struct Arg {
    uint8_t position;
    std::variant<int64_t, std::string> value;
};
using Args = std::vector<Arg>;

// The test picture, 37 x 23: colours in gradients, an alpha ramp down the
// rows and three fully transparent columns at the left.
inline uint32_t testPixel(int x, int y)
{
    const uint32_t a = x < 3 ? 0 : std::min(255, 40 + 9 * y);
    return a << 24 | static_cast<uint32_t>(x * 7) << 16 | static_cast<uint32_t>(y * 11) << 8 |
           static_cast<uint32_t>((x + y) * 4 & 255);
}

struct LayerOperationTest : test::CommandTest {
    TreeNode* pic = nullptr;

    void SetUp() override
    {
        CommandTest::SetUp();
        buildBlendTables();
        t.engine.trees.layers.currentPath = "W0";
        ASSERT_NE(createCanvasSet("W0", 64, 48, 1), nullptr);
        pic = leaf("pic", 37, 23, testPixel);
    }

    static TreeNode* leaf(const std::string& name, int32_t w, int32_t h, const std::function<uint32_t(int, int)>& fill)
    {
        return test::pictureLeaf("W0/" + name, w, h, 1, fill);
    }
    static TreeNode* find(const std::string& name)
    {
        return findNode(engine().trees.layers.root.get(), "W0/" + name, FindMode::Leaf);
    }
    static LayerRecord& record(const std::string& name) { return *layerRecord(find(name)); }
    static std::vector<uint32_t> pixels(const std::string& name)
    {
        const Image& image = record(name).image;
        return {image.pixels(), image.pixels() + image.pixelCount()};
    }

    int32_t operation(const Args& args)
    {
        command(slotOperation);
        for (const Arg& a : args) {
            if (const auto* v = std::get_if<int64_t>(&a.value))
                argument(a.position, n(*v));
            else
                argument(a.position, text(std::get<std::string>(a.value)), 3);
        }
        return run();
    }
    // An operation on layer "pic".
    int32_t on(Args args)
    {
        args.insert(args.begin(), {0, std::string("pic")});
        return operation(args);
    }
};

}  // namespace kv::test
