/*
 * Runs one layer operation per command: it finds the first selector argument the script wrote, in
 * the fixed order of the selector table, and applies that operation to layer 0. The result goes
 * into layer 1 when one is named, and into layer 0 in place otherwise. layerOperationHandler
 * resolves layer 0, composing it first when it names a set, finds or creates layers 1 to 3, and
 * gathers the value v, the point (x, y) and the clipped rectangle into an Operation that every
 * operation reads. checkAndRun enforces each selector's upper bound on v, and run dispatches to
 * the colour and area filters, the blends between layers, crop, resize, scale, copy, swap and text
 * drawing. A font slot and a text may come before one further operation, which then starts at the
 * x where the text ended.
 */
#include "commands/layer/layeroperation.h"

#include "commands/layer/areafilters.h"
#include "commands/layer/layercommand.h"
#include "commands/layer/layerscale.h"
#include "commands/layer/pixelfilters.h"
#include "compose/composite.h"
#include "core/engine.h"
#include "image/layerrecord.h"
#include "script/commandtable.h"
#include "text/textstate.h"
#include "vm/arguments.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

namespace kv {

namespace {

// The argument slot whose values are fetched and whose errors are reported for this command.
constexpr uint8_t slotOperation = 2;

// Arguments 0..3 name layers 0..3 and 4..7 their numbers; the Fine variants hold the same
// coordinates in hundredths of a pixel.
enum : uint32_t {
    argLayer0 = 0, argLayer1 = 1, argLayer2 = 2, argLayer3 = 3, argNumber0 = 4, argValue = 9, argText = 11,
    argLeft = 12, argTop = 13, argRight = 14, argBottom = 15, argX = 16, argY = 17, argLeftFine = 18,
    argTopFine = 19, argRightFine = 20, argBottomFine = 21, argXFine = 22, argYFine = 23,
};

// Selector positions.
enum : uint32_t {
    selScaleNearest = 24, selScaleWindow = 28, selGroupA = 29, selGroupB = 30, selSaturation = 31, selTone = 32,
    selSepia = 33, selOver = 34,
    selAccumulate = 35, selMix = 36, selNothing = 37, selAdd = 38, selMultiply = 39, selCrop = 40, selResize = 41,
    selBrightness = 42, selBinarise = 43, selFlipVertical = 44, selFlipHorizontal = 45, selNegative = 57,
    selFill1 = 58, selFill2 = 59, selFill3 = 60, selAlphaRamp = 61, selFontSlot = 63, selText = 64, selCopy = 65,
    selCopy2 = 66, selSwap1 = 67, selSwap2 = 68, selDeviceDraw = 69, selCapture = 70,
};

// The selectors in the order they are tried, each with the most its value
// v may be (none: unchecked).
struct Selector {
    uint32_t position;
    std::optional<int64_t> most;
};
constexpr int64_t colourMost = 0xFFFFFF;
// Only the earliest written entry runs, except that 63 may lead to 64 and 64 to one more. Writing
// 42 and 34 runs only the brightness, because 42 comes first here. Entries 24..28 are the scaling
// methods.
constexpr Selector selectors[] = {
    {24, {}}, {25, {}}, {26, {}}, {27, {}}, {28, {}}, {selGroupA, {}}, {selGroupB, {}}, {selSaturation, 256},
    {selTone, colourMost}, {selSepia, colourMost}, {selBrightness, 256}, {selBinarise, 256}, {selFlipVertical, 1},
    {selFlipHorizontal, 1}, {46, 256}, {47, 256}, {48, 256}, {49, 256}, {50, 256}, {51, 256}, {52, 256}, {53, 256},
    {54, {}}, {55, {}}, {56, {}}, {62, {}}, {selNegative, 1}, {selFill1, {}}, {selFill2, {}}, {selFill3, {}},
    {selAlphaRamp, {}}, {selFontSlot, {}}, {selText, {}}, {selOver, {}}, {selAccumulate, {}}, {selMix, {}},
    {selNothing, {}}, {selAdd, {}}, {selMultiply, {}}, {selCrop, 15}, {selResize, {}}, {selCopy, {}}, {selCopy2, {}},
    {selSwap1, {}}, {selSwap2, {}}, {selDeviceDraw, {}}, {selCapture, {}},
};

// The first selector the script wrote from `from` on in the order; null
// when none is.
const Selector* firstSelector(size_t from = 0)
{
    // Scans by table index, not by position, so `from` is the index just past a selector already
    // handled.
    for (size_t i = from; i < std::size(selectors); ++i)
        if (argumentSlot(selectors[i].position)) return &selectors[i];
    return nullptr;
}

// Reports a value outside 0..most as the checks do.
int refuseValue(uint32_t argument, int64_t value, int64_t least, int64_t most)
{
    // Every caller returns this -1 at once, so one refused value ends the whole command.
    const int64_t bounds[] = {least, most};
    reportValueError(101000, slotOperation, argument, value, bounds);
    return -1;
}

struct Operation {
    std::array<TreeNode*, 4> layers{};  // null where the script named none
    LayerRecord* record0 = nullptr;
    // Argument 9, unchecked here; checkAndRun applies the selector's bound before run.
    int64_t v = 0;
    // Arguments 16 and 17, already clamped as positions; text drawing moves x on for a following
    // operation.
    int64_t x = 0, y = 0;
    // True when any of 12..15 was written, even if limiting leaves the rectangle unchanged;
    // several operations refuse to run with one.
    bool rectangleGiven = false;
    // Right and bottom inclusive; empty when layer 0 has no picture.
    PixelRect rect;  // within layer 0's picture

    LayerRecord* record(size_t i) const { return layers[i] ? layerRecord(layers[i]) : nullptr; }
    TreeNode* result() const { return layers[1]; }
};

// The layer at position i (1..3): found, or made as an empty leaf of order 1.
// -1 after a reported error, 0 when not named.
int namedLayer(size_t i, TreeNode*& node)
{
    // Cleared first, so an unnamed or failed position leaves null in op.layers.
    node = nullptr;
    if (!argumentSlot(static_cast<uint32_t>(i))) return 0;
    NamedLayer named;
    // Path from argument i and number from argument 4 + i, so layer 2 uses arguments 2 and 6.
    if (nameLayerAt(static_cast<uint32_t>(i), static_cast<uint32_t>(argNumber0 + i), named) != 0) return -1;
    // Only leaves can receive results, so a set path is refused.
    if (named.isSet) {
        reportError(101291, 1, named.path);
        return -1;
    }
    node = named.node;
    if (node) return 0;
    // A missing layer is created under the layers root with order 1, so a result layer need not
    // exist beforehand.
    node = createNode(engine().trees.layers.root.get(), named.path, LeafNode, 1);
    if (!node) return -1;
    LayerRecord* r = createLayerRecord(node);
    // If the record cannot be made or reset, the node is freed again, so no layer without a record
    // is left behind.
    if (!r || !resetToDot(*r)) {
        freeNode(node);
        node = nullptr;
        return -1;
    }
    return 0;
}

// The rectangle of 12..15 (right and bottom inclusive, by default the
// picture's last column and row), limited to the picture's real size.
PixelRect limitedRectangle(const LayerRecord& r)
{
    // An empty picture counts as 0 by 0.
    const int64_t w = r.image.empty() ? 0 : r.image.width(), h = r.image.empty() ? 0 : r.image.height();
    auto value = [](uint32_t a, int64_t fallback) { return argumentValue(a).value_or(fallback); };
    PixelRect out;
    // Left and top stay on a real column and row; the max keeps the clamp's upper bound at least 0
    // for an empty picture.
    out.left = static_cast<int32_t>(std::clamp<int64_t>(value(argLeft, 0), 0, std::max<int64_t>(w - 1, 0)));
    out.top = static_cast<int32_t>(std::clamp<int64_t>(value(argTop, 0), 0, std::max<int64_t>(h - 1, 0)));
    // By default the right edge is sourceWidth - 1, which the clamp holds within the real picture;
    // for a 100x50 picture, left -5 and right 200 become 0 and 99.
    out.right = static_cast<int32_t>(std::clamp<int64_t>(value(argRight, int64_t{r.sourceWidth} - 1), -1, w - 1));
    out.bottom = static_cast<int32_t>(std::clamp<int64_t>(value(argBottom, int64_t{r.sourceHeight} - 1), -1, h - 1));
    // With no picture both ends are forced to -1, so every operation sees an empty rectangle.
    if (w == 0 || h == 0) out.right = out.bottom = -1;
    return out;
}

// A copy of part of a picture in a new block; false after a reported error.
bool copyArea(const Image& from, const PixelRect& area, Image& to)
{
    // The area must lie inside `from`; each row copies area.width() pixels starting at column
    // area.left of row area.top + y.
    if (!allocImage(to, area.width(), area.height(), false, "")) return false;
    for (int32_t y = 0; y < area.height(); ++y)
        std::copy_n(from.pixels() + static_cast<size_t>(area.top + y) * static_cast<size_t>(from.width()) + area.left,
                    area.width(), to.pixels() + static_cast<size_t>(y) * static_cast<size_t>(area.width()));
    return true;
}

// Inclusive bounds, so a 0 by 0 image gives right and bottom -1.
PixelRect whole(const Image& image) { return {0, 0, image.width() - 1, image.height() - 1}; }

// A filter of the rectangle: into a new block for the result layer when
// one is named (the rectangle alone, or the whole picture with the
// rectangle filtered when `wholePicture`), else in place.
int filter(Operation& op, const std::function<void(Image&, const PixelRect&)>& apply, bool wholePicture = false,
           bool marksAlpha = false)
{
    // An empty rectangle does nothing and raises no error.
    if (op.rect.empty()) return 0;
    LayerRecord& source = *op.record0;
    // In place, layer 0 is changed and marked for redraw; hasAlpha is only ever set here, never
    // cleared.
    if (!op.result()) {
        apply(source.image, op.rect);
        if (marksAlpha) source.hasAlpha = 1;
        invalidateLayer(op.layers[0]);
        return 0;
    }
    Image block;
    // The block holds either just the rectangle, whose coordinates then start at 0, or the whole
    // picture, where the rectangle keeps its own coordinates; `area` is chosen to match.
    if (!copyArea(source.image, wholePicture ? whole(source.image) : op.rect, block)) return -1;
    const PixelRect area = wholePicture ? op.rect : whole(block);
    apply(block, area);
    LayerRecord& result = *op.record(1);
    // The result layer's previous picture is replaced; its alpha flag comes from layer 0's flag or
    // from the filter's own.
    replaceImage(result, std::move(block), source.hasAlpha || marksAlpha);
    invalidateLayer(op.result());
    return 0;
}

int colourFilter(Operation& op, ColourFilter f, bool wholePicture = false)
{
    // op.v is passed to every colour filter, already bounded by the selector's most.
    return filter(op, [&](Image& image, const PixelRect& r) { applyColourFilter(image, r, f, op.v); }, wholePicture);
}

// The opacity of the operations between layers: v when written, limited to
// 0..256, else opaque.
int32_t opacityValue()
{
    return static_cast<int32_t>(std::clamp<int64_t>(argumentValue(argValue).value_or(fullOpacity), 0, fullOpacity));
}

// Layer 0's rectangle laid onto layer 1 with its top-left corner at (x, y),
// row by row, clipped to both pictures (and to layer 2's for the mix).
int betweenLayers(Operation& op, uint32_t selector)
{
    // Over, add, multiply and accumulate need layer 1 as the destination; the mix also reads layer
    // 2.
    const bool mix = selector == selMix;
    if (!op.layers[1] || (mix && !op.layers[2])) {
        reportError(101298, 1, argumentName(slotOperation, selector));
        return -1;
    }
    // selNothing only checks that the layers are named.
    if (selector == selNothing) return 0;
    LayerRecord& destination = *op.record(1);
    const LayerRecord* second = mix ? op.record(2) : nullptr;
    PixelRect from = op.rect;
    if (second) {
        // For the mix, the source rectangle is cut to layer 2's picture, since rows and columns
        // are read from both at the same coordinates.
        from.right = std::min(from.right, second->image.empty() ? -1 : second->image.width() - 1);
        from.bottom = std::min(from.bottom, second->image.empty() ? -1 : second->image.height() - 1);
    }
    if (from.empty() || destination.image.empty()) return 0;
    // The destination's columns and rows the rectangle lands on.
    const int64_t x0 = std::max<int64_t>(op.x, 0), y0 = std::max<int64_t>(op.y, 0);
    // Example: x = -10, a rectangle 30 wide and a destination 15 wide give destination columns
    // 0..14, 15 pixels per row, read from the rectangle's column left + 10.
    const int64_t x1 = std::min<int64_t>(op.x + from.width(), destination.image.width());
    const int64_t y1 = std::min<int64_t>(op.y + from.height(), destination.image.height());
    // Nothing lands when the rectangle falls wholly outside the destination.
    if (x0 >= x1 || y0 >= y1) return 0;
    const PixelFunctions& f = *engine().blend.functions;
    const int32_t opacity = opacityValue();
    const auto count = static_cast<size_t>(x1 - x0);
    const Image& src = op.record0->image;
    uint32_t* dst = destination.image.pixels();
    for (int64_t y = y0; y < y1; ++y) {
        // Source row and column follow from how far this destination pixel lies from (x, y), so a
        // negative x or y skips the rectangle's first columns or rows.
        const int64_t sy = from.top + (y - op.y), sx = from.left + (x0 - op.x);
        const size_t at = static_cast<size_t>(sy) * static_cast<size_t>(src.width()) + static_cast<size_t>(sx);
        uint32_t* d = dst + static_cast<size_t>(y) * static_cast<size_t>(destination.image.width()) + static_cast<size_t>(x0);
        switch (selector) {
        case selAccumulate: f.primitives.overOpacity(d, src.pixels() + at, count, opacity); break;
        case selMix: {
            const size_t at2 = static_cast<size_t>(sy) * static_cast<size_t>(second->image.width()) + static_cast<size_t>(sx);
            f.primitives.mixRows(d, src.pixels() + at, second->image.pixels() + at2, count, opacity);
            break;
        }
        default: {
            // selOver uses mode 0, selAdd 1 and selMultiply 3.
            const int mode = selector == selAdd ? 1 : selector == selMultiply ? 3 : 0;
            blendKernel(f, 1, mode, opacity)(d, src.pixels() + at, nullptr, count, opacity, nullptr);
        }
        }
    }
    // Only accumulate and mix set the destination's alpha flag; over, add and multiply leave it as
    // it was.
    if (selector == selAccumulate || selector == selMix) destination.hasAlpha = 1;
    // The whole destination picture is passed, not just the rows written.
    normaliseTransparent({dst, destination.image.pixelCount()});
    invalidateLayer(op.layers[1]);
    return 0;
}

// The picture a crop or a resize changes: the result layer's when one is
// named, else layer 0's.
LayerRecord& target(Operation& op) { return op.result() ? *op.record(1) : *op.record0; }
// The node to invalidate for whichever record target() picked.
TreeNode* targetNode(Operation& op) { return op.result() ? op.result() : op.layers[0]; }

int crop(Operation& op)
{
    const Image& source = op.record0->image;
    if (source.empty()) return 0;
    // Bounds that opaqueBounds finds with threshold 16 * v; selCrop's most of 15 caps that
    // threshold at 240.
    const PixelRect bounds = opaqueBounds(source, static_cast<int32_t>(16 * op.v));
    Image block;
    // When the bounds are empty, a single transparent pixel stands in for the picture, and the
    // alpha flag is set.
    if (bounds.empty() ? !allocImage(block, 1, 1, false, "") : !copyArea(source, bounds, block)) return -1;
    if (bounds.empty()) block.pixels()[0] = transparentPixel;
    LayerRecord& out = target(op);
    // The picture stays where it was on the screen.
    out.x = clampPosition(op.record0->x + std::max(bounds.left, 0));
    out.y = clampPosition(op.record0->y + std::max(bounds.top, 0));
    const bool alpha = op.record0->hasAlpha;
    invalidateLayer(targetNode(op));
    replaceImage(out, std::move(block), alpha || bounds.empty());
    invalidateLayer(targetNode(op));
    return 0;
}

int resize(Operation& op)
{
    // Here x and y are the new width and height, each 1..8192.
    if (op.x < 1 || op.x > 8192) return refuseValue(argX, op.x, 1, 8192);
    if (op.y < 1 || op.y > 8192) return refuseValue(argY, op.y, 1, 8192);
    const Image& source = op.record0->image;
    Image block;
    if (!allocImage(block, op.x, op.y, false, "")) return -1;
    // Cleared so that the area beyond the old picture starts empty.
    block.clear();
    // Copies the overlapping top-left part: a 100x50 picture resized to 120x40 copies 40 rows of
    // 100 pixels.
    if (!source.empty())
        for (int32_t y = 0; y < std::min<int32_t>(source.height(), block.height()); ++y)
            std::copy_n(source.pixels() + static_cast<size_t>(y) * static_cast<size_t>(source.width()),
                        std::min(source.width(), block.width()), block.row(y).data());
    // New columns or rows are cleared pixels, so a grown picture gets the alpha flag.
    const bool grown = block.width() > source.width() || block.height() > source.height();
    LayerRecord& out = target(op);
    invalidateLayer(targetNode(op));
    replaceImage(out, std::move(block), op.record0->hasAlpha || grown);
    invalidateLayer(targetNode(op));
    return 0;
}

// Scaling: the rectangle of 18..21 (by default 12..15 in hundredths, the
// whole picture when those are not written either) to the size of 22, 23
// (by default 16, 17 in hundredths). The result layer receives the picture,
// else layer 0's picture is replaced.
int scale(Operation& op, uint32_t selector, int64_t own)
{
    static constexpr ScaleMethod methods[] = {ScaleMethod::Nearest, ScaleMethod::Bilinear, ScaleMethod::Bicubic,
                                              ScaleMethod::FastBilinear, ScaleMethod::Window};
    // Nearest (24) always runs; the other four methods (25..28) run only when their own value is
    // 1, and otherwise the command does nothing.
    if (selector != selScaleNearest && own != 1) return 0;
    // Each size, in whole pixels, must be 1..8192.
    int64_t fine[2];
    for (uint32_t k = 0; k < 2; ++k) {
        const std::optional<int64_t> given = argumentValue(argXFine + k);
        // Argument 22 = 25050 gives 250 pixels and keeps 25050; with only 16 = 250 the fine size
        // is 25000. The reported value is the whole-pixel size, so 22 = 50 is refused as 0.
        const int64_t size = given ? *given / 100 : argumentValue(argX + k).value_or(0);
        if (size < 1 || size > 8192) return refuseValue(given ? argXFine + k : argX + k, size, 1, 8192);
        fine[k] = given ? *given : size * 100;
    }
    const LayerRecord& source = *op.record0;
    // Edges in hundredths: the fine argument clamped to ±fineLimit, or else the pixel argument
    // clamped to ±fineLimit/100 and multiplied by 100. Unlike the filters' rectangle, these edges
    // are not clipped to the picture.
    const auto hundredths = [](uint32_t fineArgument, uint32_t pixelArgument, int64_t pixels) {
        if (const std::optional<int64_t> f = argumentValue(fineArgument))
            return std::clamp(*f, -fineLimit, fineLimit);
        return std::clamp(argumentValue(pixelArgument).value_or(pixels), -fineLimit / 100, fineLimit / 100) * 100;
    };
    const FineRect rect{hundredths(argLeftFine, argLeft, 0), hundredths(argTopFine, argTop, 0),
                        hundredths(argRightFine, argRight, int64_t{source.sourceWidth} - 1),
                        hundredths(argBottomFine, argBottom, int64_t{source.sourceHeight} - 1)};
    // An empty rectangle allocates nothing and changes nothing.
    if (rect.empty()) return 0;
    Image block;
    // The block has the target size in whole pixels, while the full hundredths sizes are still
    // passed to the scaler.
    if (!allocImage(block, fine[0] / 100, fine[1] / 100, false, "")) return -1;
    const Image& from = source.image;
    const SourcePicture src =
        from.empty() ? SourcePicture{} : SourcePicture{from.pixels(), from.width(), from.height(), from.width()};
    BilinearOptions options = bilinearOptions(engine().blend.cpu, true);
    options.pooled = true;
    // selector - 24 indexes methods, so 24 is Nearest and 28 Window.
    scaleRectangle({block.pixels(), block.width(), block.height(), block.width()}, src, rect, fine[0], fine[1],
                   methods[selector - selScaleNearest], options);
    // Pixels cleared past the picture's edge show as nothing.
    const bool past = from.empty() || rect.left < 0 || rect.top < 0 || rect.right > (int64_t{from.width()} - 1) * 100 ||
                      rect.bottom > (int64_t{from.height()} - 1) * 100;
    // Example: a left edge of -50 hundredths lies past the picture, so the result gets the alpha
    // flag even if layer 0 had none.
    const bool alpha = source.hasAlpha || past;
    LayerRecord& out = target(op);
    invalidateLayer(targetNode(op));
    replaceImage(out, std::move(block), alpha);
    invalidateLayer(targetNode(op));
    return 0;
}

int copyPicture(Operation& op)
{
    // Selectors 65, 66 and, when a result layer is named, 70 all come here.
    if (!op.result()) {
        reportError(101296, 1);
        return -1;
    }
    const Image& source = op.record0->image;
    // An empty layer 0 leaves the result layer untouched.
    if (source.empty()) return 0;
    Image block;
    if (!copyArea(source, whole(source), block)) return -1;
    LayerRecord& out = *op.record(1);
    invalidateLayer(op.result());
    replaceImage(out, std::move(block), op.record0->hasAlpha);
    invalidateLayer(op.result());
    return 0;
}

int swapLayers(Operation& op, bool positionsToo)
{
    // Swaps work on whole pictures only, so a written rectangle or a missing layer 1 is refused.
    if (op.rectangleGiven) {
        reportError(101281, 1);
        return -1;
    }
    if (!op.result()) {
        reportError(101297, 1);
        return -1;
    }
    LayerRecord& a = *op.record0;
    LayerRecord& b = *op.record(1);
    // Layer 0 named as its own result makes the swap a no-op.
    if (&a == &b) return 0;
    invalidateLayer(op.layers[0]);
    invalidateLayer(op.result());
    std::swap(a.image, b.image);
    std::swap(a.hasAlpha, b.hasAlpha);
    for (LayerRecord* r : {&a, &b}) {
        // The size fields follow the swapped pictures, 0 for an empty one.
        r->width = r->sourceWidth = r->image.empty() ? 0 : r->image.width();
        r->height = r->sourceHeight = r->image.empty() ? 0 : r->image.height();
    }
    // selSwap2 also exchanges positions, fine parts included; selSwap1 leaves each layer where it
    // was.
    if (positionsToo) {
        std::swap(a.x, b.x);
        std::swap(a.y, b.y);
        std::swap(a.xFine, b.xFine);
        std::swap(a.yFine, b.yFine);
    }
    invalidateLayer(op.layers[0]);
    invalidateLayer(op.result());
    return 0;
}

// The text of 11 drawn into layer 0 from (x, y) with the current font
// slot; x becomes where the text ended.
int drawTextOperation(Operation& op)
{
    // p is zero when 11 was not written.
    const size_t p = argumentSlot(argText);
    const std::string* text = p ? argumentText(p) : nullptr;
    // An argument 11 that is written but yields no text ends the command with -1.
    if (p && !text) return -1;
    LayerRecord& r = *op.record0;
    // With no text or an empty picture nothing is drawn, and x keeps its value.
    if (!text || r.image.empty()) return 0;
    TextState& t = engine().text;
    // v is passed on, with negative values raised to 0.
    const TextDrawResult drawn = drawWithSlot(r.image, *text, t.current(), op.x, op.y, std::max<int64_t>(op.v, 0));
    // x is updated even when nothing was written, so a following operation starts after the text.
    op.x = drawn.x;
    // Only drawing that wrote pixels sets the alpha flag and marks layer 0 for redraw.
    if (drawn.wrote()) {
        r.hasAlpha = 1;
        invalidateLayer(op.layers[0]);
    }
    return 0;
}

// The blurs, the mosaic, the waves and the rotation (46..56, 62).
int areaFilter(Operation& op, uint32_t selector)
{
    // The mosaic (46) and 53 work only on the whole picture; a written rectangle is refused with
    // 101283 or 101284.
    if ((selector == 46 || selector == 53) && op.rectangleGiven) {
        reportError(selector == 46 ? 101283 : 101284, 1);
        return -1;
    }
    const int64_t v = op.v;
    switch (selector) {
    case 46: return filter(op, [v](Image& image, const PixelRect& r) { mosaic(image, r, v); });
    case 54:
    case 55:
    case 56: {
        // 54 waves rows, 55 columns and 56 both, with argument 10 as u.
        const WaveKind kind = selector == 54 ? WaveKind::Rows : selector == 55 ? WaveKind::Columns : WaveKind::Both;
        constexpr uint32_t argStartAngle = 10;  // u
        const int64_t u = argumentValue(argStartAngle).value_or(0);
        return filter(op, [&](Image& image, const PixelRect& r) { wave(image, r, kind, v, u); });
    }
    case 62:
        // The rotation sets the alpha flag only when rotationLeavesGaps(v) is true.
        return filter(op, [v](Image& image, const PixelRect& r) { rotate(image, r, v); }, false, rotationLeavesGaps(v));
    default: {
        static constexpr BlurKind blurs[] = {BlurKind::Blur, BlurKind::Rows, BlurKind::Columns, BlurKind::Soft,
                                             BlurKind::SoftRows, BlurKind::SoftColumns, BlurKind::Halving};
        // selector - 47 indexes blurs, so 47 is Blur and 53 Halving; the kernel is built once from
        // v before filtering.
        const BlurKernel kernel = blurKernel(blurs[selector - 47], v);
        // Layer 0's alpha flag is read once, before filtering, and passed to every blur call.
        const bool alpha = op.record0->hasAlpha;
        return filter(op, [&](Image& image, const PixelRect& r) { blur(image, r, kernel, alpha); });
    }
    }
}

int run(Operation& op, const Selector& s)
{
    const uint32_t selector = s.position;
    // The selector's own value, 0 when unwritten, picks the variant for the scalers, group A, the
    // fills and the alpha ramp.
    const int64_t own = argumentValue(selector).value_or(0);
    switch (selector) {
    case selScaleNearest:
    case selScaleNearest + 1:
    case selScaleNearest + 2:
    case selScaleNearest + 3:
    case selScaleWindow: return scale(op, selector, own);
    case selGroupA:
    case selGroupB: {
        // Groups A and B work on the whole picture, so a written rectangle is refused.
        if (op.rectangleGiven) {
            reportError(101282, 1);
            return -1;
        }
        if (selector == selGroupB) return colourFilter(op, ColourFilter::LumaToAlpha);
        static constexpr ColourFilter groupA[] = {ColourFilter::Greyscale, ColourFilter::SwapRedBlue,
                                                  ColourFilter::AlphaToGrey};
        // own values 0, 1 and 2 pick greyscale, the red-blue swap and alpha to grey; any other
        // value does nothing.
        const int64_t kind = own + 10;
        if (kind < 10 || kind > 12) return 0;
        return colourFilter(op, groupA[kind - 10]);
    }
    case selSaturation: return colourFilter(op, ColourFilter::Saturation);
    case selTone: return colourFilter(op, ColourFilter::Tone);
    case selSepia: return colourFilter(op, ColourFilter::Sepia);
    case selBrightness: return colourFilter(op, ColourFilter::Brightness);
    // With a result layer, binarise and the fills filter a copy of the whole picture rather than
    // the rectangle alone.
    case selBinarise: return colourFilter(op, ColourFilter::Binarise, true);
    case selNegative: return colourFilter(op, ColourFilter::Negative);
    case selFlipVertical: return filter(op, flipVertical);
    case selFlipHorizontal: return filter(op, flipHorizontal);
    case selFill1:
    case selFill2:
    case selFill3: {
        const int kind = static_cast<int>(selector - selFill1) + 1;
        // Fills 58..60 become kinds 1..3 with v passed to fillRect; an own value above 1 sets the
        // alpha flag.
        return filter(op, [&](Image& image, const PixelRect& r) { fillRect(image, r, kind, op.v); }, true, own > 1);
    }
    case selAlphaRamp:
        return filter(op, [&](Image& image, const PixelRect& r) { alphaRamp(image, r, op.v); }, false, own > 1);
    case selOver:
    case selAccumulate:
    case selMix:
    case selNothing:
    case selAdd:
    case selMultiply: return betweenLayers(op, selector);
    case 46: case 47: case 48: case 49: case 50: case 51: case 52: case 53: case 54: case 55: case 56:
    case 62: return areaFilter(op, selector);
    case selCrop: return crop(op);
    case selResize: return resize(op);
    case selCopy:
    case selCopy2: return copyPicture(op);
    case selSwap1:
    case selSwap2: return swapLayers(op, selector == selSwap2);
    // Only requests a redraw; no layer is changed.
    case selDeviceDraw: engine().compose.redrawRequested = true; return 0;
    case selCapture:
        // Without a device the sub-tree is composed on the CPU (layer 0's
        // set was recomposed above) and its picture copied.
        return op.result() ? copyPicture(op) : 0;
    default:
        // The font slot and the text (63, 64) are run before the others.
        return 0;
    }
}

int checkAndRun(Operation& op, const Selector& s)
{
    // A selector with a bound refuses any v outside 0..most before running, so v = 2 for a flip
    // (most 1) is reported against argument 9.
    if (s.most && (op.v < 0 || op.v > *s.most)) return refuseValue(argValue, op.v, 0, *s.most);
    return run(op, s);
}

}  // namespace

int32_t layerOperationHandler()
{
    // Every argument value read below comes from what this fetch stored.
    if (fetchArguments(slotOperation) != 0) return -1;
    TextState& text = engine().text;
    const Selector* s = firstSelector();
    // With no selector written, the command only resets the current font slot to 0.
    if (!s) {
        text.currentSlot = 0;
        return 0;
    }

    Operation op;
    NamedLayer layer0;
    if (nameLayerAt(argLayer0, argNumber0, layer0) != 0) return -1;
    if (!layer0.node || !layerRecord(layer0.node)) {
        // A missing layer 0 is silently ignored unless option switch 1 is non-zero, in which case
        // error 101230 names the path.
        if (engine().core.optionSwitches[1] == 0) return 0;
        reportError(101230, 1, layer0.path);
        return -1;
    }
    op.layers[0] = layer0.node;
    // A set is composed first, so its picture exists for the operation.
    if (layer0.isSet && !composeSet(layer0.node, -1, true)) return -1;
    // Layers 1 to 3 are found or created before any value is checked, so a layer created here
    // remains even if the operation is then refused.
    for (size_t i = 1; i < 4; ++i)
        if (namedLayer(i, op.layers[i]) != 0) return -1;
    op.record0 = layerRecord(op.layers[0]);
    op.v = argumentValue(argValue).value_or(0);
    // Places are held within the bounds every layer position keeps.
    op.x = clampPosition(argumentValue(argX).value_or(0));
    op.y = clampPosition(argumentValue(argY).value_or(0));
    op.rectangleGiven = argumentSlot(argLeft) || argumentSlot(argTop) || argumentSlot(argRight) || argumentSlot(argBottom);
    // The rectangle is fixed from layer 0's picture before anything runs; text drawing does not
    // change it.
    op.rect = limitedRectangle(*op.record0);

    // 63 is only first when no earlier table entry was written; its value must then be a valid
    // slot index.
    if (s->position == selFontSlot) {
        const int64_t slot = argumentValue(selFontSlot).value_or(0);
        if (slot < 0 || slot >= static_cast<int64_t>(fontSlotCount))
            return refuseValue(selFontSlot, slot, 0, static_cast<int64_t>(fontSlotCount) - 1);
        text.currentSlot = static_cast<size_t>(slot);
        // The slot stays chosen; the text, when written, follows.
        if (!argumentSlot(selText)) return 0;
        // 64 directly follows 63 in the table and is written, so this finds the text.
        s = firstSelector(static_cast<size_t>(s - selectors) + 1);
    }
    // Any selector other than the text runs alone.
    if (s->position != selText) return checkAndRun(op, *s);
    if (drawTextOperation(op) != 0) return -1;
    // What follows the text starts where the text ended.
    const Selector* next = firstSelector(static_cast<size_t>(s - selectors) + 1);
    // At most one operation follows the text, and it is checked against its own bound.
    return next ? checkAndRun(op, *next) : 0;
}

}  // namespace kv
