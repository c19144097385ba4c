// Deleting layers and asking about them: the layer deletion command and the
// layer query command.
#pragma once

#include <cstdint>

namespace kv {

// Deletes the named layer, or a set with everything below it, after
// marking the area it covered for redrawing. A missing layer is no error.
int32_t layerDeleteHandler();

// Writes one fact about the named layer (the first selector the script
// wrote decides which) into the result variable, by that variable's type.
int32_t layerQueryHandler();

}  // namespace kv
