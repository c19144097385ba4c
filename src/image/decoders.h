// The image decoders. Each takes the whole file, decodes it into a new
// image and reports its own errors with the image's name; the layer record
// changes only when the decoder succeeded.
#pragma once

#include "image/image.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace kv {

struct DecodedImage {
    Image image;
    bool hasAlpha = false;
    // Every pixel's alpha is 255, which the decoder itself guarantees (never
    // taken from a plug-in's word): there is nothing to normalise.
    bool opaque = false;
};

using ImageBytes = std::span<const uint8_t>;

// The decoder of a file kind (the type code of a loose file's extension or
// a pack entry): 100030 for a kind that is no image. 0 success, -1 failure
// (reported).
int decodeImage(uint8_t kind, ImageBytes file, std::string_view name, DecodedImage& out);

// Each decoder: 0 success, -1 failure (reported).
int decodeBmp(ImageBytes file, std::string_view name, DecodedImage& out);
int decodeJpeg(ImageBytes file, std::string_view name, DecodedImage& out);
int decodeGif(ImageBytes file, std::string_view name, DecodedImage& out);
int decodePng(ImageBytes file, std::string_view name, DecodedImage& out);
int decodeWebp(ImageBytes file, std::string_view name, DecodedImage& out);
int decodeKcg(ImageBytes file, std::string_view name, DecodedImage& out);

}  // namespace kv
