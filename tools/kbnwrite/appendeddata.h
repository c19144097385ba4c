// Writes the data block that marks an executable as carrying appended data,
// and the trailer that points at it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::tools {

// A 24-bit Windows bitmap of width x height pixels (rows bottom-up, width x 3
// bytes each with no padding), filled by `pixel(x, y)` as 0xRRGGBB.
template <typename PixelFn>
std::vector<uint8_t> writePreviewBitmap(int width, int height, PixelFn pixel);

// The "KVER" block: archive base, preview size, reserved, the preview.
std::vector<uint8_t> appendedDataBlock(uint32_t archiveBase, const std::vector<uint8_t>& preview);

// Appends `block` and the trailer to the file at `path`; false on failure.
bool appendToExecutable(const std::string& path, const std::vector<uint8_t>& block);

}  // namespace kv::tools

#include "appendeddata.inl"
