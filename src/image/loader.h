// Loading a named image into a layer record.
#pragma once

#include "image/layerrecord.h"
#include "resources/files.h"

#include <string_view>

namespace kv {

// Finds the file an image name means: the name as given when it ends in an
// image extension, else with the extensions of the settings' search order in
// turn. `name` becomes the normalised name found. 0 found (request.kind is
// the type code), 1 not found, -1 after a reported failure of a source.
int findImageFile(FileRequest& request, std::string& name);

// Loads the image `name` into `record`: an empty or missing name gives the
// transparent dot; otherwise the file's decoder runs and the record takes
// its picture. 0 success, -1 failure (reported; the record is unchanged).
int loadImageIntoLayer(LayerRecord& record, std::string_view name);

// The records of start-up: the layer root, and W0 with a cleared canvas of
// window 0's size. 0, or 1 after a reported failure.
int createDefaultLayerRecords();

}  // namespace kv
