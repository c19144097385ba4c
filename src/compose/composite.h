// Layer compositing: dirty rectangles, and the per-frame redraw of each
// window's display set from its visible layers.
#pragma once

#include "tree/tree.h"

#include <array>
#include <cstdint>

namespace kv {

struct LayerRecord;

// Positions and the sums made of them stay within this bound, so that
// x + width - 1, accumulated offsets and x * 100 never overflow.
constexpr int64_t positionLimit = int64_t{1} << 40;
int64_t clampPosition(int64_t v);

// An inclusive rectangle; empty when left > right or top > bottom.
struct Rect {
    int64_t left = 0, top = 0, right = -1, bottom = -1;
    bool empty() const { return left > right || top > bottom; }
    bool operator==(const Rect&) const = default;
};

struct ComposeState {
    uint64_t frameStamp = 0;  // counts frame steps
    // The layer that receives the device renderer's frame, chosen by the
    // layer command.
    NodeRef renderTarget;
    // The device renderer is asked to draw the next frame anew.
    bool redrawRequested = false;
};

using MaskWeights = std::array<int32_t, 256>;

// Marks the leaf's whole rectangle dirty in its parent set and every
// ancestor below the layer root, and does the same for every other node
// that shares its record.
void invalidateLayer(TreeNode* leaf);
// Merges the rectangles of the set's drawable leaves (through nested sets)
// into their sets, then carries the set's dirty rectangle up to every
// ancestor below the layer root.
void invalidateSet(TreeNode* set);
// Clips `r` to the set's canvas and unions it into the set's dirty rectangle
// and marks the set for recomposing. False when `r` lies wholly outside a
// non-empty canvas: nothing is merged and the ancestors are left alone.
bool mergeDirty(LayerRecord& set, Rect& r);

// Makes `set` the display target of window `index`.
void setDisplayTarget(int index, TreeNode* set);

// Brings window `index`'s display target up to date. False after a reported
// error (the frame stops).
bool composeWindow(int index);
// Draws the set's visible layers into a canvas: the display target of
// window `windowIndex` (nested sets drawn straight into it), or with
// windowIndex -1 or `force` the set's own canvas, nested sets composed into
// theirs and drawn like leaves. False after a reported error.
bool composeSet(TreeNode* set, int windowIndex, bool force);

// The mask weight table of a layer from its opacity, maskThreshold and
// maskVague.
MaskWeights buildMaskWeights(const LayerRecord& layer);

// The per-frame dirty state of `first`, its siblings and every set below
// them returns to clean.
void resetFrameState(TreeNode* first);

// Tone then saturation of one pixel (alpha kept).
uint32_t adjustPixel(uint32_t pixel, int32_t toneColour, int32_t brightness);

}  // namespace kv
