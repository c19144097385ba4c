// What the decoder tests share: an engine whose folder holds the files, a
// layer record to load into, and the check that a refused file leaves the
// record as it was.
#pragma once

#include "harness/harness.h"
#include "image/decoders.h"
#include "image/loader.h"

#include <gtest/gtest.h>
#include <vector>

namespace kv::test {

struct ImageTest : ::testing::Test {
    TestEngine t;
    LayerRecord record;

    // The game's default error texts, so that refusals show their texts.
    void SetUp() override;

    void put(const std::string& name, const std::vector<uint8_t>& bytes) const;
    // Writes `bytes` as `name` and loads it into the record.
    int load(const std::string& name, const std::vector<uint8_t>& bytes);
    // The record's pixels.
    std::vector<uint32_t> pixels() const;
    // The numbers of the errors reported so far.
    std::vector<int> errorNumbers() const;
    // Loading `bytes` as `name` fails with the one error `number`, of
    // severity 0, whose text names the file; the record keeps its picture.
    // `failAllocation` makes the load's first allocation fail.
    void expectRefused(const std::string& name, const std::vector<uint8_t>& bytes, int number,
                       bool failAllocation = false);
};

}  // namespace kv::test
