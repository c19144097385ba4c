// Pictures drawn from a short list of shapes, so that a game (the demo among
// them) can be made without stored image files.
#pragma once

#include "picture.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace kv::tools {

struct ShapeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A width x height picture, transparent, with each shape drawn over what is
// there (straight alpha, "over"), in order. A shape is written
//   fill:COLOUR                      the whole picture
//   vgradient:COLOUR:COLOUR          top to bottom
//   hgradient:COLOUR:COLOUR          left to right
//   rect:X,Y,W,H:COLOUR
//   roundrect:X,Y,W,H,R:COLOUR       corners of radius R
//   ellipse:CX,CY,RX,RY:COLOUR
// with COLOUR #RRGGBB (opaque) or #AARRGGBB. Curved edges are smoothed (4 x 4
// samples a pixel). Throws ShapeError naming the shape that is not
// understood; sizes from 1 to 8192.
Picture drawShapes(int width, int height, const std::vector<std::string>& shapes);

// "A:B:C" split at each `separator`.
std::vector<std::string> splitFields(const std::string& text, char separator = ':');

}  // namespace kv::tools
