#include "compose/composite.h"

#include "compose/workers.h"
#include "core/engine.h"
#include "image/layerrecord.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace kv {

int64_t clampPosition(int64_t v) { return std::clamp(v, -positionLimit, positionLimit); }

namespace {

// Where a rectangle wholly outside a set's canvas is moved, so that no
// ancestor takes it.
constexpr int64_t farAway = -1000000000;

Rect translate(Rect r, int64_t dx, int64_t dy)
{
    if (r.empty()) return r;
    dx = clampPosition(dx);
    dy = clampPosition(dy);
    return {clampPosition(r.left + dx), clampPosition(r.top + dy), clampPosition(r.right + dx),
            clampPosition(r.bottom + dy)};
}

Rect intersect(Rect a, Rect b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

Rect unite(Rect a, Rect b)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

Rect imageRect(const Image& image) { return {0, 0, int64_t{image.width()} - 1, int64_t{image.height()} - 1}; }
Rect canvasRect(const LayerRecord& r) { return imageRect(r.image); }

// The layer's rectangle in its parent's coordinates (the size of its
// pixels when it has them, so that drawing never reads past them).
Rect layerRect(const LayerRecord& r)
{
    int64_t x = clampPosition(r.x), y = clampPosition(r.y);
    int64_t w = r.image.empty() ? r.width : r.image.width(), h = r.image.empty() ? r.height : r.image.height();
    return {x, y, x + w - 1, y + h - 1};
}

Rect dirtyRect(const LayerRecord& r) { return {r.dirtyLeft, r.dirtyTop, r.dirtyRight, r.dirtyBottom}; }

// What a set must redraw of its own accord this frame.
Rect pendingArea(const LayerRecord& r)
{
    if (r.fullRedraw) return canvasRect(r);
    if (r.dirtyMergeCount > 0) return dirtyRect(r);
    return {};
}

// A window composes its display target once it exists.
bool windowExists(const WindowRecord& w) { return w.platformId != 0; }

bool masked(const LayerRecord& r) { return !r.maskLayerName.empty() && r.maskThreshold < 256; }

// Whether a leaf can put anything on a canvas.
bool drawable(const LayerRecord& r)
{
    return r.visible && r.opacity > 0 && !(!r.maskLayerName.empty() && r.maskThreshold == 0) && r.deviceTexture == 0;
}

// One drawing step of a composition: a clear (no kernel) or a layer's
// kernel over a rectangle of the target. A composition records its steps
// first and then draws them band by band, every step in order on each band,
// so a band of the target stays in the cache while every layer is drawn
// over it. Each pixel still sees the same operations in the same order.
struct DrawStep {
    BlendKernel kernel = nullptr;
    uint32_t* dst = nullptr;  // the rectangle's first pixel
    const uint32_t* src = nullptr;
    const uint32_t* mask = nullptr;
    size_t dstPitch = 0, srcPitch = 0, count = 0;
    int32_t top = 0, rows = 0;  // target rows
    int32_t opacity = 0;
    size_t weights = 0;  // index into DrawList::weights
    // The work of one pixel, roughly: a clear or a plain copy streams the
    // pixels, a blend reads both sides and works on every byte.
    uint32_t cost = 1;
};

struct DrawList {
    std::vector<DrawStep> steps;
    std::vector<MaskWeights> weights;
    int32_t top = INT32_MAX, bottom = -1;  // target rows touched

    void add(const DrawStep& step)
    {
        steps.push_back(step);
        top = std::min(top, step.top);
        bottom = std::max(bottom, step.top + step.rows - 1);
    }

    // Draws the steps over rows [first, end) of the target.
    void drawRows(int32_t first, int32_t end) const
    {
        const auto clear = engine().blend.functions->primitives.clear;
        for (const DrawStep& s : steps) {
            const int32_t from = std::max(first, s.top), to = std::min(end, s.top + s.rows);
            for (int32_t y = from; y < to; ++y) {
                const auto row = static_cast<size_t>(y - s.top);
                if (!s.kernel) {
                    clear(s.dst + row * s.dstPitch, s.count * 4);
                    continue;
                }
                s.kernel(s.dst + row * s.dstPitch, s.src + row * s.srcPitch, s.mask ? s.mask + row * s.srcPitch : nullptr,
                         s.count, s.opacity, weights[s.weights].data());
            }
        }
    }

    // Draws every step and empties the list: the rows are split among the
    // workers, and each worker walks its rows in bands of about 128 KiB of
    // target.
    void run(size_t targetWidth)
    {
        if (steps.empty()) return;
        const int32_t band = static_cast<int32_t>(std::max<size_t>(4, (size_t{128} << 10) / (targetWidth * 4 + 1)));
        // The work drawn before each row, so that the workers share the work
        // rather than the rows: a window drawn over the lower rows of a
        // picture makes them dearer.
        const auto rows = static_cast<size_t>(bottom - top) + 1;
        std::vector<uint64_t> perRow(rows + 1, 0), work(rows + 1, 0);
        for (const DrawStep& s : steps) {
            perRow[static_cast<size_t>(s.top - top)] += s.count * s.cost;
            perRow[static_cast<size_t>(s.top - top + s.rows)] -= s.count * s.cost;  // wraps back when summed
        }
        uint64_t rowCost = 0;
        for (size_t y = 0; y < rows; ++y) {
            rowCost += perRow[y];
            work[y + 1] = work[y] + rowCost;
        }
        runRowBandsByWork(work, [&](int32_t first, int32_t end) {
            for (int32_t y = first; y < end; y += band) drawRows(top + y, top + std::min(end, y + band));
        });
        *this = {};
    }
};

// Merges `r`, in `node`'s coordinates, into every ancestor set below the
// layer root, each clipping it to its canvas.
void carryUp(TreeNode* node, Rect r)
{
    const TreeNode* root = engine().trees.layers.root.get();
    while (node->parent && node->parent != root) {
        LayerRecord* own = layerRecord(node);
        LayerRecord* parent = layerRecord(node->parent);
        if (!own || !parent) return;
        r = translate(r, own->x, own->y);
        if (!mergeDirty(*parent, r)) return;
        node = node->parent;
    }
}

template <typename Fn>
void forEachNode(TreeNode* first, const Fn& fn)
{
    for (TreeNode* n = first; n; n = n->nextSibling) {
        fn(n);
        forEachNode(n->firstChild, fn);
    }
}

// The leaves' rectangles of a set merged into their sets, nested sets'
// results carried into the set.
void mergeLeaves(TreeNode* set, LayerRecord& rec)
{
    for (TreeNode* c = set->firstChild; c; c = c->nextSibling) {
        LayerRecord* r = layerRecord(c);
        if (!r) continue;
        Rect area;
        if (c->kind == SetNode) {
            mergeLeaves(c, *r);
            if (r->dirtyMergeCount > 0) area = translate(dirtyRect(*r), r->x, r->y);
        } else if (drawable(*r)) {
            area = layerRect(*r);
        }
        if (!area.empty()) mergeDirty(rec, area);
    }
}

// The pixels a layer is drawn from: its image, or the adjusted copy when
// its tone or saturation ask for one. The copy is kept for as long as the
// image, toneColour and brightness stay the same. Null after a reported
// error.
const Image* sourceImage(const TreeNode* node, LayerRecord& r)
{
    const Image& image = r.image;
    if (r.toneColour == 0x808080 && r.brightness == 128) return &image;
    if (!r.adjusted.empty() && r.adjustedVersion == image.version() && r.adjustedTone == r.toneColour &&
        r.adjustedBrightness == r.brightness)
        return &r.adjusted;
    Image copy;
    if (!allocImage(copy, image.width(), image.height(), false, node->name)) return nullptr;
    const uint32_t* s = image.pixels();
    uint32_t* d = copy.pixels();
    for (size_t i = 0; i < image.pixelCount(); ++i) d[i] = adjustPixel(s[i], r.toneColour, r.brightness);
    r.adjusted = std::move(copy);
    r.adjustedVersion = image.version();
    r.adjustedTone = r.toneColour;
    r.adjustedBrightness = r.brightness;
    r.adjustStamp = static_cast<int64_t>(engine().compose.frameStamp);
    return &r.adjusted;
}

// The mask a layer is drawn through: the leaf its mask name finds from the
// current layer path, when it has pixels and is drawn here. A name that
// finds nothing usable means no mask.
LayerRecord* findMask(const LayerRecord& r)
{
    auto& layers = engine().trees.layers;
    std::string path;
    if (resolvePath(path, r.maskLayerName, layers.currentPath, true) != 0) return nullptr;
    LayerRecord* mask = layerRecord(findNode(layers.root.get(), path, FindMode::Leaf));
    if (!mask || mask->image.empty() || mask->deviceTexture != 0) return nullptr;
    return mask;
}

// Records the drawing of one layer (a leaf, or a nested set's canvas) over
// area `a` of its parent set, whose origin lies at (offX, offY) in the
// target.
bool drawLayer(DrawList& list, Image& target, const TreeNode* node, LayerRecord& r, Rect a, int64_t offX, int64_t offY)
{
    if (!drawable(r) || r.image.empty()) return true;
    Rect part = intersect(translate(intersect(layerRect(r), a), offX, offY), imageRect(target));
    if (part.empty()) return true;
    const Image* source = sourceImage(node, r);
    if (!source) return false;
    LayerRecord* mask = masked(r) ? findMask(r) : nullptr;
    if (mask) mask->servesAsMask = true;
    if (mask && (mask->image.width() != r.image.width() || mask->image.height() != r.image.height())) {
        reportError(100310, 0, node->name, r.image.width(), r.image.height(), r.maskLayerName, mask->image.width(),
                    mask->image.height());
        return false;
    }
    size_t weights = 0;
    if (mask) {
        weights = list.weights.size();
        list.weights.push_back(buildMaskWeights(r));
    } else if (list.weights.empty()) {
        list.weights.emplace_back();  // unmasked steps point at a table of zeros
    }
    BlendKernel kernel = blendKernel(*engine().blend.functions, (r.hasAlpha ? 1 : 0) + (mask ? 2 : 0), r.blendMode, r.opacity);

    // Target row y holds source row y - top; both widths are at most 8192.
    const int64_t left = clampPosition(r.x) + offX, top = clampPosition(r.y) + offY;
    const size_t targetWidth = static_cast<size_t>(target.width()), sourceWidth = static_cast<size_t>(source->width());
    const size_t sourceStart = static_cast<size_t>(part.top - top) * sourceWidth + static_cast<size_t>(part.left - left);
    DrawStep step;
    step.kernel = kernel;
    step.dst = target.pixels() + static_cast<size_t>(part.top) * targetWidth + static_cast<size_t>(part.left);
    step.src = source->pixels() + sourceStart;
    step.mask = mask ? mask->image.pixels() + sourceStart : nullptr;
    step.dstPitch = targetWidth;
    step.srcPitch = sourceWidth;
    step.count = static_cast<size_t>(part.right - part.left + 1);
    step.top = static_cast<int32_t>(part.top);
    step.rows = static_cast<int32_t>(part.bottom - part.top + 1);
    step.opacity = r.opacity;
    step.weights = weights;
    step.cost = !r.hasAlpha && !mask && r.blendMode == 0 && r.opacity >= fullOpacity ? 1 : 4;
    list.add(step);
    return true;
}

bool composeInto(Image& target, TreeNode* set, LayerRecord& rec, Rect a, bool straight, bool nested);

// A leaf that hides everything below it inside `a`.
bool covers(const TreeNode* node, const LayerRecord& r, Rect a)
{
    if (node->kind != LeafNode || !drawable(r) || r.image.empty() || r.blendMode != 0 || r.opacity < fullOpacity ||
        r.hasAlpha || masked(r))
        return false;
    Rect l = layerRect(r);
    return l.left <= a.left && l.top <= a.top && l.right >= a.right && l.bottom >= a.bottom;
}

// Composes area `a` (in the set's coordinates) of a set whose origin lies
// at (offX, offY) in the target. `straight`: the target is a window's
// canvas, and nested sets draw straight into it; `nested`: this set is one.
bool composeArea(DrawList& list, Image& target, TreeNode* set, LayerRecord& rec, Rect a, int64_t offX, int64_t offY,
                 bool straight, bool nested)
{
    if (a.empty()) return true;
    rec.changedLeft = std::min(rec.changedLeft, a.left);
    rec.changedTop = std::min(rec.changedTop, a.top);
    rec.changedRight = std::max(rec.changedRight, a.right);
    rec.changedBottom = std::max(rec.changedBottom, a.bottom);

    TreeNode* start = set->firstChild;
    bool covered = false;
    for (TreeNode* c = set->lastChild; c && !covered; c = c->prevSibling) {
        const LayerRecord* r = layerRecord(c);
        if (r && covers(c, *r, a)) {
            start = c;
            covered = true;
        }
    }
    if (!covered && !(nested && straight)) {
        Rect t = intersect(translate(a, offX, offY), imageRect(target));
        if (!t.empty()) {
            DrawStep step;
            step.dstPitch = static_cast<size_t>(target.width());
            step.dst = target.pixels() + static_cast<size_t>(t.top) * step.dstPitch + static_cast<size_t>(t.left);
            step.count = static_cast<size_t>(t.right - t.left + 1);
            step.top = static_cast<int32_t>(t.top);
            step.rows = static_cast<int32_t>(t.bottom - t.top + 1);
            list.add(step);
        }
    }

    for (TreeNode* c = start; c; c = c->nextSibling) {
        LayerRecord* r = layerRecord(c);
        if (!r) continue;
        if (c->kind == SetNode) {
            const int64_t x = clampPosition(r->x), y = clampPosition(r->y);
            Rect inner = translate(a, -x, -y);
            if (straight) {
                // Drawn as part of the parent: its own opacity, mode, tone and
                // mask do not apply, but hidden it hides all below it.
                if (!r->visible || r->opacity <= 0) continue;
                if (!r->image.empty()) inner = intersect(inner, canvasRect(*r));
                if (!composeArea(list, target, c, *r, inner, clampPosition(offX + x), clampPosition(offY + y), true, true))
                    return false;
                continue;
            }
            // Its own canvas stays current even while hidden, since its dirty
            // state is gone after the frame.
            if (!r->image.empty() &&
                !composeInto(r->image, c, *r, intersect(unite(inner, pendingArea(*r)), canvasRect(*r)), false, true))
                return false;
        }
        if (!drawLayer(list, target, c, *r, a, offX, offY)) return false;
    }
    return true;
}

// Composes area `a` of a set into its own canvas (or, `straight`, a
// window's canvas that is the set's): records the steps, then draws them.
// What was recorded before an error is drawn all the same.
bool composeInto(Image& target, TreeNode* set, LayerRecord& rec, Rect a, bool straight, bool nested)
{
    DrawList list;
    const bool done = composeArea(list, target, set, rec, a, 0, 0, straight, nested);
    list.run(static_cast<size_t>(target.width()));
    return done;
}

}  // namespace

bool mergeDirty(LayerRecord& set, Rect& r)
{
    if (r.empty()) return false;
    if (!set.image.empty()) {
        const int64_t width = set.image.width(), height = set.image.height();
        if (r.left >= width || r.top >= height || r.right < 0 || r.bottom < 0) {
            r = {farAway, farAway, farAway, farAway};
            return false;
        }
        r = intersect(r, canvasRect(set));
    }
    set.needsRecompose = 1;
    Rect merged = r;
    if (set.dirtyMergeCount > 0) merged = unite(r, dirtyRect(set));
    set.dirtyLeft = merged.left;
    set.dirtyTop = merged.top;
    set.dirtyRight = merged.right;
    set.dirtyBottom = merged.bottom;
    ++set.dirtyMergeCount;
    return true;
}

void invalidateLayer(TreeNode* leaf)
{
    if (!layerRecord(leaf)) return;
    auto mark = [](TreeNode* node) {
        const LayerRecord* r = layerRecord(node);
        carryUp(node, {0, 0, int64_t{r->width} - 1, int64_t{r->height} - 1});
    };
    mark(leaf);
    // Every other node showing the same record shows the change too, and so
    // does every layer drawn through it as a mask.
    const LayerRecord* own = layerRecord(leaf);
    if (leaf->payload.use_count() > 1 || own->servesAsMask)
        forEachNode(engine().trees.layers.root->firstChild, [&](TreeNode* n) {
            const LayerRecord* r = layerRecord(n);
            if (n == leaf || !r) return;
            if (n->payload == leaf->payload || (n->kind == LeafNode && masked(*r) && findMask(*r) == own)) mark(n);
        });
}

void invalidateSet(TreeNode* set)
{
    LayerRecord* rec = layerRecord(set);
    if (!rec) return;
    mergeLeaves(set, *rec);
    if (rec->dirtyMergeCount == 0) return;
    Rect r = dirtyRect(*rec);
    if (mergeDirty(*rec, r)) carryUp(set, r);
}

void setDisplayTarget(int index, TreeNode* set)
{
    auto& windows = engine().windows.windows;
    NodeRef& target = windows.at(static_cast<size_t>(index)).displayTarget;
    TreeNode* old = target.get();
    target = set;
    if (LayerRecord* r = layerRecord(old)) {
        r->isDisplayTarget = std::any_of(windows.begin(), windows.end(), [old](const WindowRecord& w) {
            return w.displayTarget.get() == old;
        });
    }
    if (LayerRecord* r = layerRecord(set)) {
        r->isDisplayTarget = 1;
        r->fullRedraw = 1;
        r->needsRecompose = 1;
    }
}

bool composeWindow(int index)
{
    const WindowRecord& w = engine().windows.windows.at(static_cast<size_t>(index));
    const LayerRecord* r = layerRecord(w.displayTarget.get());
    // Nothing merged this frame: the canvas is already right.
    if (!windowExists(w) || !r || !r->visible || !r->needsRecompose || (r->dirtyMergeCount == 0 && !r->fullRedraw)) return true;
    return composeSet(w.displayTarget.get(), index, false);
}

bool composeSet(TreeNode* set, int windowIndex, bool force)
{
    LayerRecord* rec = layerRecord(set);
    if (!rec || rec->image.empty()) return true;
    return composeInto(rec->image, set, *rec, intersect(pendingArea(*rec), canvasRect(*rec)), windowIndex >= 0 && !force,
                       false);
}

MaskWeights buildMaskWeights(const LayerRecord& layer)
{
    const int32_t a = layer.opacity, t = layer.maskThreshold, v = layer.maskVague;
    MaskWeights w{};
    for (int32_t i = 0; i < 256; ++i) {
        if (v == 256) {
            w[i] = i >= 256 - t ? 256 : 0;
        } else {
            // No lower bound: weights of 1 or less leave the pixel as it is.
            int32_t x = ((i * v) >> 1) + (v >> 1) * t - 128 * v + t;
            w[i] = std::min(x, 255) + 1;
        }
        w[i] = (w[i] * a) >> 8;
    }
    return w;
}

void resetFrameState(TreeNode* first)
{
    // The display target of a window that does not exist yet keeps what it
    // has to redraw: the window composes it once it is made.
    std::array<const TreeNode*, windowCount> waiting{};
    const auto& windows = engine().windows.windows;
    for (size_t i = 0; i < windows.size(); ++i)
        if (!windowExists(windows[i])) waiting[i] = windows[i].displayTarget.get();
    forEachNode(first, [&waiting](TreeNode* n) {
        LayerRecord* r = n->kind == SetNode ? layerRecord(n) : nullptr;
        if (!r || std::find(waiting.begin(), waiting.end(), n) != waiting.end()) return;
        r->previousMergeCount = r->dirtyMergeCount;
        r->dirtyMergeCount = 0;
        r->needsRecompose = 0;
        r->fullRedraw = 0;
        r->changedLeft = r->changedTop = emptyRectLow;
        r->changedRight = r->changedBottom = emptyRectHigh;
    });
}

uint32_t adjustPixel(uint32_t pixel, int32_t toneColour, int32_t brightness)
{
    int c[3] = {static_cast<int>((pixel >> 16) & 255), static_cast<int>((pixel >> 8) & 255), static_cast<int>(pixel & 255)};
    if (toneColour != 0x808080) {
        for (int i = 0; i < 3; ++i) {
            const int t = (toneColour >> (16 - 8 * i)) & 255;
            if (t < 128)
                c[i] -= (c[i] * (128 - t)) >> 7;
            else if (t > 128)
                c[i] += ((255 - c[i]) * (t - 128)) >> 7;
        }
    }
    const int k = std::clamp(brightness, 0, 256);
    if (k != 128) {
        const int m = (c[0] + c[1] + c[2]) / 3;
        if (k < 128) {
            for (int& v : c) v += ((m - v) * (128 - k)) >> 7;
        } else {
            // Away from grey; when a channel would leave 0..255 the three
            // moves shrink by one common fraction num / den, so the hue stays.
            int move[3], num = 1, den = 1;
            for (int i = 0; i < 3; ++i) {
                move[i] = ((c[i] - m) * (k - 128)) >> 7;
                const int room = move[i] > 0 ? 255 - c[i] : c[i];
                const int size = move[i] < 0 ? -move[i] : move[i];
                if (size > room && room * den < num * size) {
                    num = room;
                    den = size;
                }
            }
            for (int i = 0; i < 3; ++i) c[i] += move[i] * num / den;
        }
    }
    return (pixel & 0xFF000000u) | static_cast<uint32_t>(c[0]) << 16 | static_cast<uint32_t>(c[1]) << 8 |
           static_cast<uint32_t>(c[2]);
}

}  // namespace kv
