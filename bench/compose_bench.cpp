// The compositor on a visual-novel frame of 1920 x 1080: an opaque
// background, three characters with alpha, a text window drawn at opacity
// 192 and 60 glyphs over it.
//
//   vn_frame            a full redraw through composeWindow on one worker,
//                       against pixman doing the same composites (SRC, then
//                       OVER; the window through a solid 75 % mask) on
//                       premultiplied copies made before the timing
//   vn_frame_pool       the same on the pool of this machine's processors
//                       (wall-clock time on both sides)
//   vn_unchanged        a frame with nothing invalidated, against the full
//                       redraw
//   vn_sprite_move      a 200 x 200 sprite moved 4 pixels a frame, against
//                       the full redraw of that scene
//   layers_100          100 layers of 32 x 32 redrawn on the pool, against
//                       the pool of 1 (wall-clock time on both sides)
#include "blend/blend.h"
#include "compose/composite.h"
#include "compose/workers.h"
#include "core/engine.h"
#include "image/layerrecord.h"
#include "pixmanref.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kv;
using bench::PixmanImage;
using bench::premultiplied;

// One layer of a scene, in drawing order: straight-alpha ARGB pixels.
struct LayerSpec {
    int32_t width = 0, height = 0;
    int64_t x = 0, y = 0;
    bool alpha = false;
    int16_t opacity = fullOpacity;
    std::vector<uint32_t> pixels;
};

struct Scene {
    int32_t width = 0, height = 0;
    std::vector<LayerSpec> layers;
    int sprite = -1;  // the index of the layer that moves, or -1
};

using Painter = std::function<uint32_t(int x, int y)>;

LayerSpec paint(int32_t width, int32_t height, int64_t x, int64_t y, bool alpha, const Painter& pixel)
{
    LayerSpec l;
    l.width = width;
    l.height = height;
    l.x = x;
    l.y = y;
    l.alpha = alpha;
    l.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px) l.pixels[static_cast<size_t>(py) * width + px] = pixel(px, py);
    return l;
}

uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    return a << 24 | std::min(r, 255u) << 16 | std::min(g, 255u) << 8 | std::min(b, 255u);
}

// Alpha 255 at 6 pixels or more inside a shape, falling to 0 at its edge,
// from the distance `d` to the edge (negative outside).
uint32_t softEdge(double d) { return static_cast<uint32_t>(std::clamp(d / 6.0, 0.0, 1.0) * 255.0 + 0.5); }

// An 800 x 1000 character: a head and a widening body, a 6-pixel soft edge,
// transparent around them, and a scarf across the body at alpha 140.
LayerSpec character(int64_t x, int64_t y, uint32_t colour)
{
    return paint(800, 1000, x, y, true, [colour](int px, int py) {
        const double head = 110.0 - std::hypot(px - 400.0, py - 150.0);
        const double halfWidth = 150.0 + (py - 240) * 0.25;
        const double body = std::min(halfWidth - std::abs(px - 400.0), py - 240.0);
        uint32_t a = softEdge(std::max(head, body));
        if (py >= 560 && py < 640 && body > 0) a = a * 140 / 255;
        const uint32_t shade = static_cast<uint32_t>((px + py) & 31);
        return argb(a, (colour >> 16 & 255) + shade, (colour >> 8 & 255) + shade, (colour & 255) + shade);
    });
}

// A 32 x 32 white glyph: a soft ring whose radius varies with `seed`.
LayerSpec glyph(int64_t x, int64_t y, int seed)
{
    const double radius = 6.0 + seed % 7;
    return paint(32, 32, x, y, true, [radius](int px, int py) {
        const double d = std::hypot(px - 15.5, py - 15.5);
        return argb(softEdge(3.0 - std::abs(d - radius) * 2.0), 255, 255, 255);
    });
}

Scene vnScene(bool withSprite)
{
    Scene s;
    s.width = 1920;
    s.height = 1080;
    s.layers.push_back(paint(1920, 1080, 0, 0, false, [](int px, int py) {
        return argb(255, static_cast<uint32_t>(px * 255 / 1919), static_cast<uint32_t>(py * 255 / 1079),
                    static_cast<uint32_t>((px ^ py) & 255));
    }));
    const uint32_t colours[3] = {0xC08060, 0x6080C0, 0x80A060};
    for (int i = 0; i < 3; ++i) s.layers.push_back(character(40 + 520 * i, 80, colours[i]));
    if (withSprite) {
        s.sprite = static_cast<int>(s.layers.size());
        s.layers.push_back(paint(200, 200, 100, 300, true, [](int px, int py) {
            return argb(softEdge(96.0 - std::hypot(px - 99.5, py - 99.5)), 240, 200, 40);
        }));
    }
    LayerSpec window = paint(1800, 300, 60, 760, false, [](int px, int py) {
        return argb(255, 20, 30 + static_cast<uint32_t>(py / 4), 90 + static_cast<uint32_t>(px / 16));
    });
    window.opacity = 192;
    s.layers.push_back(std::move(window));
    for (int i = 0; i < 60; ++i) s.layers.push_back(glyph(120 + (i % 20) * 80, 800 + (i / 20) * 80, i));
    return s;
}

// 100 glyphs at seeded places on a 400 x 300 canvas, overlapping.
Scene smallLayersScene()
{
    Scene s;
    s.width = 400;
    s.height = 300;
    std::mt19937 random(7);
    for (int i = 0; i < 100; ++i)
        s.layers.push_back(glyph(static_cast<int64_t>(random() % 368), static_cast<int64_t>(random() % 268), i));
    return s;
}

// The pool the engine starts with on this machine (no player limit).
int32_t machineWorkers() { return workerCount(platform::usableProcessors(), 4); }

// A scene as the engine's layer tree: window 0 shows the set "W0", which
// holds one leaf per layer. The pool has `workers` workers.
class EngineScene {
public:
    EngineScene(const Scene& scene, int32_t workers)
    {
        selectPixelFunctions();
        buildBlendTables();
        startWorkers(workers);
        canvas_ = createCanvasSet("W0", scene.width, scene.height, 0);
        if (!canvas_) return;
        for (size_t i = 0; i < scene.layers.size(); ++i) {
            const LayerSpec& l = scene.layers[i];
            TreeNode* node = createNode(engine_.trees.layers.root.get(), "W0/L" + std::to_string(i), LeafNode,
                                        static_cast<int64_t>(i) + 1);
            LayerRecord* r = node ? createLayerRecord(node) : nullptr;
            Image image;
            if (!r || !allocImage(image, l.width, l.height, false, "")) return;
            std::copy(l.pixels.begin(), l.pixels.end(), image.pixels());
            replaceImage(*r, std::move(image), l.alpha, !l.alpha);
            r->x = l.x;
            r->y = l.y;
            r->opacity = l.opacity;
            leaves_.push_back(node);
        }
        // The compositor draws only for a window the system has made; no
        // platform here, so window 0 is marked made.
        engine_.windows.windows[0].platformId = 1;
        ready_ = fullRedraw();
    }
    ~EngineScene() { stopWorkers(); }
    EngineScene(const EngineScene&) = delete;
    EngineScene& operator=(const EngineScene&) = delete;

    bool ready() const { return ready_; }
    TreeNode* leaf(size_t i) const { return leaves_[i]; }
    size_t leafCount() const { return leaves_.size(); }
    int32_t workers() const { return engine_.workers.count; }

    // One frame step: window 0 composed, the frame's dirty state reset.
    bool frame()
    {
        const bool ok = composeWindow(0);
        resetFrameState(engine_.trees.layers.root->firstChild);
        return ok;
    }
    // A frame that redraws the whole canvas, as when the set becomes the
    // display target.
    bool fullRedraw()
    {
        setDisplayTarget(0, canvas_);
        return frame();
    }

private:
    Engine engine_;
    EngineScope scope_{engine_};
    TreeNode* canvas_ = nullptr;
    std::vector<TreeNode*> leaves_;
    bool ready_ = false;
};

const Scene& scene(bool withSprite)
{
    static const Scene plain = vnScene(false), sprite = vnScene(true);
    return withSprite ? sprite : plain;
}

const Scene& smallLayers()
{
    static const Scene s = smallLayersScene();
    return s;
}

// Runs `frame` once per iteration; it returns false after a reported error.
template <typename Frame>
void timeFrames(benchmark::State& state, EngineScene& e, Frame frame)
{
    if (!e.ready()) {
        state.SkipWithError("the scene could not be composed");
        return;
    }
    for (auto _ : state) {
        if (!frame()) {
            state.SkipWithError("composeWindow reported an error");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = e.workers();
}

void fullRedraw(benchmark::State& state, const Scene& s, int32_t workers, const char* label)
{
    EngineScene e(s, workers);
    timeFrames(state, e, [&] { return e.fullRedraw(); });
    if (label) state.SetLabel(label);
}

void unchangedFrame(benchmark::State& state)
{
    EngineScene e(scene(false), 1);
    timeFrames(state, e, [&] { return e.frame(); });
}

// The sprite goes to and fro between x = 100 and x = 1600.
void spriteMove(benchmark::State& state)
{
    const Scene& s = scene(true);
    EngineScene e(s, 1);
    TreeNode* sprite = e.ready() ? e.leaf(static_cast<size_t>(s.sprite)) : nullptr;
    int64_t step = 4;
    timeFrames(state, e, [&] {
        LayerRecord& r = *layerRecord(sprite);
        invalidateLayer(sprite);
        if (r.x + step < 100 || r.x + step > 1600) step = -step;
        r.x += step;
        invalidateLayer(sprite);
        return e.frame();
    });
}

// Every layer invalidated, as when a line of text is drawn anew.
void smallLayersFrame(benchmark::State& state, int32_t workers, const char* label)
{
    EngineScene e(smallLayers(), workers);
    timeFrames(state, e, [&] {
        for (size_t i = 0; i < e.leafCount(); ++i) invalidateLayer(e.leaf(i));
        return e.frame();
    });
    if (label) state.SetLabel(label);
}

// pixman drawing the layers of a scene one by one into a premultiplied
// target: the first with SRC, the others OVER, a layer below full opacity
// through a solid mask of that opacity.
class PixmanScene {
public:
    explicit PixmanScene(const Scene& scene)
        : target_(std::vector<uint32_t>(static_cast<size_t>(scene.width) * scene.height), PIXMAN_a8r8g8b8,
                  scene.width, scene.height)
    {
        for (const LayerSpec& l : scene.layers) {
            Layer layer{&l, std::make_unique<PixmanImage>(l.alpha ? premultiplied(l.pixels) : l.pixels,
                                                         l.alpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, l.width,
                                                         l.height)};
            if (l.opacity < fullOpacity) {
                const auto a = static_cast<uint16_t>(l.opacity * 0x10000 / fullOpacity);
                const pixman_color_t colour{0, 0, 0, a};
                layer.mask = pixman_image_create_solid_fill(&colour);
            }
            layers_.push_back(std::move(layer));
        }
    }
    ~PixmanScene()
    {
        for (Layer& l : layers_)
            if (l.mask) pixman_image_unref(l.mask);
    }
    PixmanScene(const PixmanScene&) = delete;
    PixmanScene& operator=(const PixmanScene&) = delete;

    void frame()
    {
        for (size_t i = 0; i < layers_.size(); ++i) {
            const Layer& l = layers_[i];
            pixman_image_composite32(i == 0 ? PIXMAN_OP_SRC : PIXMAN_OP_OVER, l.image->image, l.mask, target_.image,
                                     0, 0, 0, 0, static_cast<int32_t>(l.spec->x), static_cast<int32_t>(l.spec->y),
                                     l.spec->width, l.spec->height);
        }
    }

private:
    struct Layer {
        const LayerSpec* spec;  // in a scene that outlives this one
        std::unique_ptr<PixmanImage> image;
        pixman_image_t* mask = nullptr;
    };
    PixmanImage target_;
    std::vector<Layer> layers_;
};

void pixmanFrame(benchmark::State& state)
{
    PixmanScene p(scene(false));
    for (auto _ : state) {
        p.frame();
        benchmark::ClobberMemory();
    }
    state.SetLabel("pixman: SRC, OVER, the window OVER through a solid 75 % mask");
}

void registerAll()
{
    using benchmark::RegisterBenchmark;
    // The scenes are made when a benchmark that draws them first runs.
    RegisterBenchmark("vn_frame/engine", [](benchmark::State& s) { fullRedraw(s, scene(false), 1, nullptr); })
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("vn_frame/reference", pixmanFrame)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("vn_frame_pool/engine", [](benchmark::State& s) {
        fullRedraw(s, scene(false), machineWorkers(), nullptr);
    })->Unit(benchmark::kMillisecond)->UseRealTime();
    RegisterBenchmark("vn_frame_pool/reference", pixmanFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

    const auto redrawReference = [](bool withSprite) {
        return [withSprite](benchmark::State& s) {
            fullRedraw(s, scene(withSprite), 1, "engine full redraw of the frame");
        };
    };
    RegisterBenchmark("vn_unchanged/engine", unchangedFrame)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("vn_unchanged/reference", redrawReference(false))->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("vn_sprite_move/engine", spriteMove)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("vn_sprite_move/reference", redrawReference(true))->Unit(benchmark::kMicrosecond);

    RegisterBenchmark("layers_100/engine", [](benchmark::State& s) {
        smallLayersFrame(s, machineWorkers(), nullptr);
    })->Unit(benchmark::kMicrosecond)->UseRealTime();
    RegisterBenchmark("layers_100/reference", [](benchmark::State& s) {
        smallLayersFrame(s, 1, "the same frames on a pool of 1");
    })->Unit(benchmark::kMicrosecond)->UseRealTime();
}

const bool registered = (registerAll(), true);

}  // namespace
