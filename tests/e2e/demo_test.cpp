// The demo game of this build, run headless as `make run` does without a
// display: its scene at frame 120 (a golden hash, recorded once the PNG was
// looked at) and what its simulation computed.
#include "harness/harness.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(Demo, SceneAndSimulation)
{
    test::TempDir runtime, out;
    test::RunSpec spec;
    spec.args = {"--game", test::binFolder() + "/../demo", "--headless", "--frames", "400", "--capture", out.str(),
                 "--capture-frames", "120", "--dump-variables", out.str() + "/vars.json"};
    spec.runtimeFolder = runtime.str();
    auto r = test::runEngine(spec);
    ASSERT_EQ(r.exitCode, 0) << r.errorOutput;
    EXPECT_TRUE(r.find({"\"event\":\"error\""}).empty());
    // The dawn sky faded in, the library, six readers at the door and nine
    // books on the shelf of the translucent panel.
    EXPECT_EQ(r.find({"\"event\":\"frame\"", "\"frame\":120,", "\"hash\":\"802a38429fa947aa\"", "\"captured\":true"})
                  .size(),
              1u)
        << "look at " << out.str() << "/w0-120.png";
    auto v = test::readVariableDump(out.str() + "/vars.json");
    EXPECT_EQ(v[1000], "[20]");  // day
    // The game ended by itself after the twentieth day.
    EXPECT_LT(std::stoi(test::jsonField(r.events.back(), "frames")), 400);
}

}  // namespace
}  // namespace kv
