// The layer record: the payload of every node of the layer tree. It owns
// one image and carries the attributes the compositor and the layer
// commands read. Nodes that show the same image share one record.
#pragma once

#include "image/image.h"
#include "tree/tree.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace kv {

// The changed rectangle of a frame starts empty: left and top above any
// coordinate, right and bottom below.
constexpr int64_t emptyRectLow = 999999999;
constexpr int64_t emptyRectHigh = -1000000000;

struct LayerRecord final : NodePayload {
    uint8_t isDisplayTarget = 0;
    int32_t previousMergeCount = 0;
    int32_t dirtyMergeCount = 0;
    int64_t changedLeft = emptyRectLow, changedTop = emptyRectLow;
    int64_t changedRight = emptyRectHigh, changedBottom = emptyRectHigh;
    int64_t dirtyLeft = 0, dirtyTop = 0, dirtyRight = 0, dirtyBottom = 0;
    uint8_t fullRedraw = 0;
    std::string maskLayerName;
    int64_t x = 0, y = 0;
    int32_t brightness = 128;
    int32_t toneColour = 0x808080;
    // The size of the image; a set's canvas may be 0 x 0 with no pixels.
    int32_t width = 1, height = 1;
    int16_t opacity = 256;
    int16_t maskThreshold = 256;
    int16_t maskVague = 0;
    uint8_t hasAlpha = 0;
    uint8_t blendMode = 0;
    uint8_t visible = 1;
    // Some layer has been drawn through this one as its mask: a change here
    // must redraw the layers it masks.
    bool servesAsMask = false;
    Image image;  // the pixels this record owns
    int64_t adjustStamp = 0;  // the frame the adjusted copy was last made in
    // The tone- and saturation-adjusted copy of `image`, valid for the image
    // version, toneColour and brightness it was made from.
    Image adjusted;
    uint64_t adjustedVersion = 0;
    int32_t adjustedTone = 0x808080, adjustedBrightness = 128;
    int32_t sourceWidth = 1, sourceHeight = 1;
    uint8_t needsRecompose = 0;
    uint8_t deviceTexture = 0;  // 0 composed on the CPU, 1 device texture tiles, 2 a model
    int64_t tagA = 0, tagB = 0;
    int64_t xFine = 0, yFine = 0;
    int64_t scaleX = 10000, scaleY = 10000;
    int32_t secondBrightness = 128, secondToneColour = 0x808080;
    // Attributes the layer command stores for the device renderer only.
    double yaw = 0, pitch = 0, roll = 0;     // the rotation, hundredths of a degree
    std::array<int64_t, 5> deviceValues{};  // the rotation centre x and y (hundredths of a pixel), and three more
    int64_t textureParameter = 0;
    uint8_t deviceByte = 0, deviceFlag = 0;
    int16_t crossFade = 0;   // 0..256
    std::string deviceText;  // the cross-fade's second layer
};

// The record of a layer node, or null when the node has none (or is not a
// layer).
LayerRecord* layerRecord(const TreeNode* node);

// Gives `node` a fresh record with the defaults; 100010 and null when
// memory is short. Its image has no pixels until one is given.
LayerRecord* createLayerRecord(TreeNode* node);

// Creates a layer set at `path` with a record and a cleared width x height
// canvas (0 x 0: no pixels), the dirty rectangle over all of it and marked
// for recomposing. Null after a reported error.
TreeNode* createCanvasSet(std::string_view path, int32_t width, int32_t height, int64_t order);

// Gives a set's record a cleared canvas of a new size; false after a
// reported error, the record unchanged.
bool resizeCanvas(LayerRecord& record, int32_t width, int32_t height, bool quiet);

// Makes the record a 1 x 1 fully transparent image (hasAlpha 1, so that it
// shows as nothing).
bool resetToDot(LayerRecord& record);

// Takes `image` as the record's pixels: the size fields follow, transparent
// pixels are normalised. What every successful load and operation that
// makes a new picture ends with. `opaque`: the caller guarantees that every
// alpha is 255, and the normalising pass is left out.
void replaceImage(LayerRecord& record, Image image, bool hasAlpha, bool opaque = false);

}  // namespace kv
