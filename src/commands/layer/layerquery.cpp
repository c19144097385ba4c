#include "commands/layer/layerquery.h"

#include "commands/layer/layercommand.h"

#include "compose/composite.h"
#include "core/engine.h"
#include "image/layerrecord.h"
#include "vm/arguments.h"
#include "vm/results.h"
#include "window/windows.h"

#include <algorithm>
#include <optional>
#include <string>

namespace kv {

namespace {

constexpr uint8_t slotDelete = 3, slotQuery = 4;

// Query arguments: the selectors, the child number the child selectors
// start from, the result variable and a point.
constexpr uint32_t argStart = 32, argResult = 33, argX = 34, argY = 35;



// The k-th child of a node counted from the topmost (the last drawn) as 1;
// null past the children.
TreeNode* childFromTop(const TreeNode* node, int64_t k)
{
    if (k < 1) return nullptr;
    TreeNode* c = node->lastChild;
    for (; c && k > 1; --k) c = c->prevSibling;
    return c;
}

// The number, counted from the top, of the first child from the start-th
// down whose tags match; 0 when none does.
int64_t searchTags(const TreeNode* node, int64_t start, int64_t tagA, std::optional<int64_t> tagB)
{
    start = std::max<int64_t>(start, 1);
    int64_t k = start;
    for (const TreeNode* c = childFromTop(node, start); c; c = c->prevSibling, ++k) {
        const LayerRecord* r = layerRecord(c);
        if (r && r->tagA == tagA && (!tagB || r->tagB == *tagB)) return k;
    }
    return 0;
}

// The pixel of an image at (x, y), or none outside it.
std::optional<uint32_t> pixelAt(const Image& image, int64_t x, int64_t y)
{
    if (image.empty() || x < 0 || y < 0 || x >= image.width() || y >= image.height()) return std::nullopt;
    return image.pixels()[static_cast<size_t>(y) * static_cast<size_t>(image.width()) + static_cast<size_t>(x)];
}

// The layer's position in window coordinates: its own plus every
// ancestor's.
void absolutePosition(const TreeNode* node, int64_t& x, int64_t& y)
{
    x = y = 0;
    for (; node; node = node->parent)
        if (const LayerRecord* r = layerRecord(node)) {
            x = clampPosition(x + clampPosition(r->x));
            y = clampPosition(y + clampPosition(r->y));
        }
}

// The layer's pixel under a point of a window (numbered from 1, argument
// `windowArg`), the point at 34 and 35 or else the window's last mouse
// position; none for a window that does not exist or a point outside the
// window or the layer.
std::optional<uint32_t> pixelUnderWindowPoint(const TreeNode* node, const LayerRecord& r, uint32_t windowArg)
{
    const int64_t n = argumentValue(windowArg).value_or(0);
    if (n < 1 || n > windowCount) return std::nullopt;
    const WindowRecord& w = engine().windows.windows[static_cast<size_t>(n - 1)];
    if (w.created != 1) return std::nullopt;
    const int64_t px = argumentValue(argX).value_or(w.mouseX), py = argumentValue(argY).value_or(w.mouseY);
    if (px < 0 || py < 0 || px >= w.width || py >= w.height) return std::nullopt;
    int64_t x = 0, y = 0;
    absolutePosition(node, x, y);
    return pixelAt(r.image, px - x, py - y);
}

// The first row (edge 1) or last row (2), or the first column (3) or last
// column (4), holding a pixel whose alpha exceeds the threshold; -1 when no
// pixel does, 0 for any other edge.
int64_t alphaEdge(const Image& image, int64_t edge, int64_t threshold)
{
    if (edge < 1 || edge > 4) return 0;
    if (image.empty()) return -1;
    const size_t width = static_cast<size_t>(image.width()), height = static_cast<size_t>(image.height());
    const uint32_t* pixels = image.pixels();
    const bool rows = edge <= 2, forward = edge == 1 || edge == 3;
    const size_t lines = rows ? height : width, across = rows ? width : height;
    for (size_t i = 0; i < lines; ++i) {
        const size_t line = forward ? i : lines - 1 - i;
        for (size_t j = 0; j < across; ++j) {
            const uint32_t p = rows ? pixels[line * width + j] : pixels[j * width + line];
            if (int64_t{p >> 24} > threshold) return static_cast<int64_t>(line);
        }
    }
    return -1;
}

uint32_t colourOf(uint32_t pixel) { return pixel & 0xFFFFFFu; }
uint32_t alphaOf(uint32_t pixel) { return pixel >> 24; }

// The selectors in the order they are tried; the tag search (28) counts
// only with a tag to look for (26).
constexpr uint32_t selectorOrder[] = {2,  3,  4,  9,  10, 11, 5,  6,  7,  12, 13, 14, 15, 16,
                                      17, 18, 19, 20, 28, 26, 27, 30, 31, 21, 22, 24, 25, 23};

int firstSelector()
{
    for (uint32_t s : selectorOrder)
        if (argumentSlot(s) && (s != 28 || argumentSlot(26))) return static_cast<int>(s);
    return -1;
}

}  // namespace

int32_t layerDeleteHandler()
{
    if (fetchArguments(slotDelete) != 0) return -1;
    TreeNode* node = nullptr;
    if (findNamedLayer(node) != 0) return -1;
    if (!node) return 0;
    // What it covered is drawn again without it.
    if (node->kind == SetNode)
        invalidateSet(node);
    else
        invalidateLayer(node);
    freeNode(node);
    return 0;
}

int32_t layerQueryHandler()
{
    if (fetchArguments(slotQuery) != 0) return -1;
    TreeNode* node = nullptr;
    if (findNamedLayer(node) != 0) return -1;
    const size_t result = argumentSlot(argResult);
    if (!result) return 0;
    const Target t = targetOf(result);
    const LayerRecord* r = layerRecord(node);
    if (!r) {
        clearElement(t);
        return 0;
    }
    const int selector = firstSelector();
    const int64_t start = argumentValue(argStart).value_or(1);
    auto answer = [&](int64_t v) { storeNumberAnswer(t, v); };
    auto pixelAnswer = [&](std::optional<uint32_t> p, uint32_t (*part)(uint32_t)) { answer(p ? int64_t{part(*p)} : -1); };
    switch (selector) {
    case 28: answer(searchTags(node, start, *argumentValue(26), argumentValue(27))); break;
    case 2: answer(1); break;
    case 3: answer(r->visible); break;
    case 4: answer(r->opacity); break;
    case 9: answer(r->maskThreshold); break;
    case 10: storeTextAnswer(t, r->maskLayerName); break;
    case 11: answer(r->maskVague); break;
    case 5: answer(r->x); break;
    case 6: answer(r->y); break;
    case 7: answer(node->order); break;
    case 12: answer(r->blendMode); break;
    case 13: answer(r->width); break;
    case 14: answer(r->height); break;
    case 15: answer(r->scaleX); break;
    case 16: answer(r->scaleY); break;
    case 17:
    case 18:
    case 19: answer(r->deviceValues[static_cast<size_t>(selector - 15)]); break;
    case 20: answer(r->deviceTexture); break;
    case 26: answer(r->tagA); break;
    case 27: answer(r->tagB); break;
    case 30: {
        const TreeNode* c = childFromTop(node, start);
        storeTextAnswer(t, c ? std::string_view(c->name) : std::string_view());
        break;
    }
    case 31: {
        const TreeNode* c = childFromTop(node, start);
        answer(c ? c->kind : 0);
        break;
    }
    case 21: pixelAnswer(pixelUnderWindowPoint(node, *r, 21), colourOf); break;
    case 22: pixelAnswer(pixelUnderWindowPoint(node, *r, 22), alphaOf); break;
    case 24: {
        const auto x = argumentValue(argX), y = argumentValue(argY);
        if (!x || !y) {
            reportError(101295, 1);
            return -1;
        }
        pixelAnswer(pixelAt(r->image, *x, *y), colourOf);
        break;
    }
    case 25: answer(alphaEdge(r->image, argumentValue(argX).value_or(0), argumentValue(argY).value_or(0))); break;
    // The hit test asks the device renderer, and there is none.
    case 23: answer(-1); break;
    default: answer(node->childCount); break;
    }
    return 0;
}

}  // namespace kv
