// Pictures drawn from shapes: exact pixels of flat shapes and gradients,
// smoothed edges, colours over transparency, and the errors.
#include "shapes.h"

#include <gtest/gtest.h>

namespace kv::tools {
namespace {

uint32_t at(const Picture& p, int x, int y) { return p.pixels[static_cast<size_t>(y) * p.width + x]; }

TEST(Shapes, FlatShapesAndGradients)
{
    Picture p = drawShapes(4, 3, {"vgradient:#000000:#ff0080", "rect:1,1,2,1:#80ffffff"});
    EXPECT_EQ(at(p, 0, 0), 0xFF000000u);
    EXPECT_EQ(at(p, 0, 1), 0xFF800040u);  // half way
    EXPECT_EQ(at(p, 3, 2), 0xFFFF0080u);
    // Half-transparent white over the gradient's middle row.
    EXPECT_EQ(at(p, 1, 1), 0xFFC080A0u);
    EXPECT_EQ(at(p, 3, 1), 0xFF800040u);
    // Over nothing a colour keeps its own alpha; a half-covered pixel of a
    // circle's edge gets part of it.
    Picture q = drawShapes(8, 8, {"ellipse:4,4,3,3:#ff00ff00"});
    EXPECT_EQ(at(q, 0, 0), 0u);
    EXPECT_EQ(at(q, 4, 4), 0xFF00FF00u);
    const uint32_t edge = at(q, 1, 4) >> 24;
    EXPECT_GT(edge, 0u);
    EXPECT_LT(edge, 255u);
    EXPECT_EQ(at(q, 1, 4) & 0xFFFFFF, 0x00FF00u);
}

TEST(Shapes, ErrorsNameTheShape)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"blob:1"}, "unknown shape \"blob\" in blob:1"},
        {{"fill:#12345"}, "not a colour #RRGGBB or #AARRGGBB: \"#12345\" in fill:#12345"},
        {{"rect:1,2,3:#ffffff"}, "4 numbers wanted in rect:1,2,3:#ffffff"},
        {{"rect:1,2,x,4:#ffffff"}, "not a number: \"x\" in rect:1,2,x,4:#ffffff"},
        {{"ellipse:1,1,0,2:#ffffff"}, "radii must be above 0 in ellipse:1,1,0,2:#ffffff"},
        {{"fill"}, "\"fill\": fill takes 1 fields"},
    };
    for (const auto& [shapes, message] : cases) {
        try {
            drawShapes(4, 4, shapes);
            ADD_FAILURE() << message;
        } catch (const ShapeError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    EXPECT_THROW(drawShapes(0, 4, {}), ShapeError);
    EXPECT_THROW(drawShapes(4, 8193, {}), ShapeError);
}

}  // namespace
}  // namespace kv::tools
