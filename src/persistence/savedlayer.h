// The saved state of an image object: every attribute of its layer record
// that scripts set or read, in a 1680-byte record of our own layout.
#pragma once

#include "image/layerrecord.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kv {

constexpr uint32_t layerStateSize = 1680;
constexpr uint32_t layerStateVersion = 1;
// Offsets of the size fields, which the loader reads before anything else.
constexpr uint32_t layerStateWidthAt = 4, layerStateHeightAt = 8;

// The record's attributes, with the pixel size as width and height (0 x 0
// for a record without pixels), then zeros up to 1680 bytes.
std::vector<uint8_t> encodeLayerState(const LayerRecord& r);

enum class LayerStateCheck { Ok, Version, Damaged };
// Fills a fresh record's attributes from a saved state; attributes newer than
// the state's layout version keep their defaults. Version: a layout this
// engine does not know; Damaged: a name longer than its field.
LayerStateCheck decodeLayerState(std::span<const uint8_t> state, LayerRecord& r);

}  // namespace kv
