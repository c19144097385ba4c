// What the WebP decoder shares with the .kcg decoder.
#pragma once

#include "image/decoders.h"

#include <string_view>

namespace kv {

// The box both show for a file that is not what its name says.
constexpr std::string_view fileCheckError = "File Check Error.";

// Decodes one still WebP stream of exactly width x height into
// `destination` through the WebP plug-in. False when the plug-in is missing
// or refuses the stream; nothing is reported.
bool decodeWebpInto(ImageBytes stream, uint8_t* destination, int32_t width, int32_t height);

}  // namespace kv
