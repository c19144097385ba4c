// The layer command: finds or creates a layer or layer set by its path and
// changes its image, mask, position, appearance and the attributes the
// device renderer reads; every area that looks different afterwards is
// marked for the next composition.
#include "commands/layer/layercommand.h"

#include "compose/composite.h"
#include "core/engine.h"
#include "core/text.h"
#include "image/layerrecord.h"
#include "image/loader.h"
#include "vm/arguments.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string>

namespace kv {

namespace {

constexpr uint8_t slotLayer = 1, slotOptions = 14;

// The byte limit of the record's name attributes (the mask layer's name,
// the cross-fade layer's).
constexpr size_t nameLimit = 260;

// Argument numbers of the layer command.
enum : uint32_t {
    argPath = 0, argNumber = 1, argVisible = 2, argOpacity = 3, argX = 4, argY = 5, argOrder = 6,
    argBrightness = 7, argTone = 8, argWidth = 9, argHeight = 10, argTextureParameter = 24, argTexture = 25,
    argRenderTarget = 26, argDeviceFrame = 27, argXFine = 28, argYFine = 29, argScaleX = 30, argScaleY = 31,
    argYaw = 32, argDeviceValues = 35, argBrightness2 = 40, argTone2 = 41, argDeviceByte = 42, argCrossFadeLayer = 43,
    argCrossFade = 44, argDeviceFlag = 45, argImage = 46, argSource = 47, argMaskSource = 48, argMaskThreshold = 50,
    argMask = 51, argMaskNumber = 52, argMaskVague = 53, argBlend = 54, argTagA = 56, argTagB = 57,
};

constexpr int64_t toneLimit = 0x1000000;
constexpr int64_t fineLimit = positionLimit * 100;

// A numeric argument as the script wrote it: its operator and operand.
struct Operand {
    uint8_t op = 0;
    int64_t value = 0;
};

std::optional<Operand> operand(uint32_t number)
{
    const size_t p = argumentSlot(number);
    if (!p) return std::nullopt;
    const auto& a = argumentAt(p);
    return Operand{a.op, a.value};
}

bool present(uint32_t number) { return argumentSlot(number) != 0; }

// An operator applied to a value with no limits of its own.
int64_t applied(const Operand& o, int64_t current) { return applyOperator(o.op, current, o.value); }

int64_t limited(const Operand& o, int64_t current, int64_t lo, int64_t hi)
{
    return applyOperatorLimited(o.op, current, o.value, lo, hi);
}

int32_t toInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The text of an argument into `out`: 1 present, 0 absent, -1 after its
// evaluation failed (reported).
int textArgument(uint32_t number, std::string& out)
{
    const size_t p = argumentSlot(number);
    if (!p) return 0;
    const std::string* text = argumentText(p);
    if (!text) return -1;
    out = *text;
    return 1;
}

ObjectTree& layerTree() { return engine().trees.layers; }

// Resolves a path text against the current layer path: -1 after a reported
// error, 0 a leaf path, 1 a set path.
int resolveLayerPath(const std::string& text, std::string& path)
{
    return resolvePath(path, text, layerTree().currentPath);
}

// A leaf another argument names (a source to share, a mask source); null
// after a reported error: 101250 with its path when it does not exist.
TreeNode* namedLeaf(const std::string& text)
{
    std::string path;
    if (resolveLayerPath(text, path) < 0) return nullptr;
    TreeNode* node = findNode(layerTree().root.get(), path, FindMode::Leaf);
    if (node && layerRecord(node)) return node;
    reportError(101250, 1, path);
    return nullptr;
}

// One run of the layer command on one node: what has been marked so far.
struct Change {
    TreeNode* node;
    LayerRecord& r;
    bool oldAreaMarked = false;
    bool changed = false;

    // Before the first change that can move or alter what is seen, the area
    // the node covers now is marked, so that the next composition clears it.
    void beforeVisibleChange()
    {
        if (!oldAreaMarked) invalidateLayer(node);
        oldAreaMarked = true;
        changed = true;
    }
    // Stores a new value in an attribute the compositor reads.
    template <typename T>
    void setShown(T& field, int64_t value)
    {
        const T v = static_cast<T>(value);
        if (field == v) return;
        beforeVisibleChange();
        field = v;
    }
    // Stores a new value in an attribute only the device renderer reads.
    template <typename T>
    void setDevice(T& field, T value)
    {
        if (field == value) return;
        field = value;
        changed = true;
    }
};

// Gives a set a cleared canvas of w x h. A size of 0 or less leaves it
// without one but keeps the numbers. False after a reported failure.
bool sizeCanvas(LayerRecord& r, int32_t w, int32_t h)
{
    const bool sized = w > 0 && h > 0;
    if (!resizeCanvas(r, sized ? w : 0, sized ? h : 0, false)) return false;
    r.width = r.sourceWidth = w;
    r.height = r.sourceHeight = h;
    return true;
}

// A node that does not exist yet. -1 failure, 0 nothing to do, 1
// `node` made.
int createMissing(const std::string& path, int kind, std::optional<int64_t> order, TreeNode*& node)
{
    TreeNode* root = layerTree().root.get();
    if (kind == SetNode) {
        if (present(argImage) || present(argSource)) {
            reportError(101280, 1, path);
            return -1;
        }
        const auto width = operand(argWidth), height = operand(argHeight);
        if (!width || !height || !order) return 0;
        node = createCanvasSet(path, 0, 0, *order);
        if (!node) return -1;
        if (!sizeCanvas(*layerRecord(node), toInt32(applied(*width, 0)), toInt32(applied(*height, 0)))) {
            freeNode(node);
            node = nullptr;
            return -1;
        }
        return 1;
    }
    if (!present(argImage) && !present(argSource)) {
        if (engine().core.optionSwitches[1] == 0) return 0;
        reportError(101230, 1, path);
        return -1;
    }
    const auto number = operand(argNumber);
    if (!number && !order) {
        reportError(100240, 1, path);
        return -1;
    }
    // The record to share is found before anything is made.
    TreeNode* source = nullptr;
    std::string sourceText;
    if (textArgument(argSource, sourceText) < 0) return -1;
    if (present(argSource) && !(source = namedLeaf(sourceText))) return -1;
    node = createNode(root, path, LeafNode, order ? *order : number->value);
    if (!node) return -1;
    if (source) {
        node->payload = source->payload;
    } else if (!createLayerRecord(node)) {
        freeNode(node);
        node = nullptr;
        return -1;
    }
    return 1;
}

// A mask source: the blue channel of a leaf of the same size becomes the alpha.
int applyMaskSource(Change& c)
{
    std::string text;
    if (textArgument(argMaskSource, text) <= 0) return present(argMaskSource) ? -1 : 0;
    TreeNode* maskNode = namedLeaf(text);
    if (!maskNode) return -1;
    const Image& mask = layerRecord(maskNode)->image;
    Image& image = c.r.image;
    if (mask.empty() || image.empty() || mask.width() != image.width() || mask.height() != image.height()) {
        messageBox(systemDefaultCaption, sjis("レイヤ画像とマスクレイヤ画像のサイズが異なります。"));
        failRun();
        return -1;
    }
    c.beforeVisibleChange();
    const uint32_t* from = mask.pixels();
    uint32_t* to = image.pixels();
    for (size_t i = 0, n = image.pixelCount(); i < n; ++i) to[i] = (to[i] & 0x00FFFFFFu) | (from[i] & 0xFFu) << 24;
    c.r.hasAlpha = 1;
    return 0;
}

// A whole position and its fine value in hundredths, kept in step.
void movePosition(Change& c, uint32_t wholeArg, uint32_t fineArg, int64_t& whole, int64_t& fine)
{
    if (const auto o = operand(wholeArg)) {
        const int64_t v = clampPosition(applied(*o, whole));
        c.setShown(whole, v);
        fine = v * 100;
    }
    if (const auto o = operand(fineArg)) {
        const int64_t v = std::clamp(applied(*o, fine), -fineLimit, fineLimit);
        c.setShown(whole, v / 100);
        fine = v;
    }
}

// A set's canvas takes a new size, cleared, and is composed again
// at once.
int resizeSet(Change& c)
{
    const auto width = operand(argWidth), height = operand(argHeight);
    if (!width && !height) return 0;
    const int32_t w = width ? toInt32(applied(*width, c.r.width)) : c.r.width;
    const int32_t h = height ? toInt32(applied(*height, c.r.height)) : c.r.height;
    c.beforeVisibleChange();
    if (!sizeCanvas(c.r, w, h)) return -1;
    if (!c.r.image.empty() && !composeSet(c.node, -1, false)) return -1;
    return 0;
}

// A leaf's image cut or extended to a new size; the new part is
// opaque black. A size of 0 or less changes nothing.
int resizeLeaf(Change& c, const std::string& path)
{
    const auto width = operand(argWidth), height = operand(argHeight);
    if (!width && !height) return 0;
    if (!width || !height) {
        reportError(100243, 1, path);
        return -1;
    }
    const int64_t w = applied(*width, c.r.width), h = applied(*height, c.r.height);
    if (w <= 0 || h <= 0) return 0;
    Image resized;
    if (!allocImage(resized, w, h, false, path)) return -1;
    uint32_t* to = resized.pixels();
    std::fill_n(to, resized.pixelCount(), 0xFF000000u);
    const Image& old = c.r.image;
    const int32_t keepW = std::min(resized.width(), old.width()), keepH = std::min(resized.height(), old.height());
    for (int32_t y = 0; y < keepH; ++y)
        std::copy_n(old.pixels() + static_cast<size_t>(y) * old.width(), keepW, to + static_cast<size_t>(y) * resized.width());
    c.beforeVisibleChange();
    const int32_t sourceW = c.r.sourceWidth, sourceH = c.r.sourceHeight;
    replaceImage(c.r, std::move(resized), c.r.hasAlpha != 0);
    c.r.sourceWidth = sourceW;
    c.r.sourceHeight = sourceH;
    return 0;
}

// What the device renderer reads. Without a device the
// texture switch (25) and the frame request (27) have nothing to act on.
void deviceAttributes(Change& c)
{
    LayerRecord& r = c.r;
    if (const auto o = operand(argTextureParameter)) c.setDevice(r.textureParameter, applied(*o, r.textureParameter));
    if (const auto o = operand(argRenderTarget)) {
        NodeRef& target = engine().compose.renderTarget;
        if (o->value == 1) target = c.node;
        else if (o->value == 0) target = nullptr;
    }
    if (const auto o = operand(argScaleX)) c.setDevice(r.scaleX, applied(*o, r.scaleX));
    if (const auto o = operand(argScaleY)) c.setDevice(r.scaleY, applied(*o, r.scaleY));
    double* angles[] = {&r.yaw, &r.pitch, &r.roll};
    for (uint32_t i = 0; i < 3; ++i)
        if (const auto o = operand(argYaw + i))
            c.setDevice(*angles[i], static_cast<double>(applied(*o, static_cast<int64_t>(*angles[i]))));
    for (uint32_t i = 0; i < r.deviceValues.size(); ++i)
        if (const auto o = operand(argDeviceValues + i)) c.setDevice(r.deviceValues[i], applied(*o, r.deviceValues[i]));
    if (const auto o = operand(argBrightness2)) c.setDevice(r.secondBrightness, toInt32(limited(*o, r.secondBrightness, 0, 256)));
    if (const auto o = operand(argTone2)) c.setDevice(r.secondToneColour, toInt32(limited(*o, r.secondToneColour, 0, toneLimit)));
    if (const auto o = operand(argDeviceByte)) c.setDevice(r.deviceByte, static_cast<uint8_t>(applied(*o, r.deviceByte)));
    if (const auto o = operand(argCrossFade)) c.setDevice(r.crossFade, static_cast<int16_t>(limited(*o, r.crossFade, 0, 256)));
    if (const auto o = operand(argDeviceFlag)) c.setDevice(r.deviceFlag, static_cast<uint8_t>(limited(*o, r.deviceFlag, 0, 1)));
}

// Everything but the path and the order, in the order scripts rely on, on a
// node that exists. -1 after a reported failure.
int changeLayer(Change& c, const std::string& path, bool created)
{
    LayerRecord& r = c.r;
    const bool isSet = c.node->kind == SetNode;
    std::string text;
    switch (textArgument(argImage, text)) {
    case -1: return -1;
    case 1:
        if (isSet) {
            reportError(101280, 1, path);
            return -1;
        }
        c.beforeVisibleChange();
        if (loadImageIntoLayer(r, text) != 0) return -1;
        break;
    default: break;
    }
    if (applyMaskSource(c) != 0) return -1;
    switch (textArgument(argMask, text)) {
    case -1: return -1;
    case 1: {
        if (const auto number = operand(argMaskNumber)) text = numberedName(text, number->value);
        cutAt(text, nameLimit);
        if (text != r.maskLayerName) {
            c.beforeVisibleChange();
            r.maskLayerName = text;
        }
        break;
    }
    default: break;
    }
    if (const auto o = operand(argVisible)) c.setShown(r.visible, std::clamp<int64_t>(applied(*o, r.visible), 0, 255));
    if (const auto o = operand(argOpacity)) c.setShown(r.opacity, limited(*o, r.opacity, 0, 256));
    movePosition(c, argX, argXFine, r.x, r.xFine);
    movePosition(c, argY, argYFine, r.y, r.yFine);
    if (const auto o = operand(argTone)) c.setShown(r.toneColour, limited(*o, r.toneColour, 0, toneLimit));
    if (const auto o = operand(argBrightness)) c.setShown(r.brightness, limited(*o, r.brightness, 0, 256));
    if (isSet) {
        // A new set was made at its size just now.
        if (!created && resizeSet(c) != 0) return -1;
    } else if (resizeLeaf(c, path) != 0) {
        return -1;
    }
    if (const auto o = operand(argMaskThreshold)) c.setShown(r.maskThreshold, limited(*o, r.maskThreshold, 0, 256));
    if (const auto o = operand(argMaskVague))
        c.setShown(r.maskVague, std::clamp<int64_t>(applied(*o, r.maskVague), INT16_MIN, INT16_MAX));
    // The operand is checked to 0-18 when the arguments are fetched.
    if (const auto o = operand(argBlend)) c.setShown(r.blendMode, limited(*o, r.blendMode, 0, 18));
    deviceAttributes(c);
    switch (textArgument(argCrossFadeLayer, text)) {
    case -1: return -1;
    case 1:
        cutAt(text, nameLimit);
        c.setDevice(r.deviceText, text);
        break;
    default: break;
    }
    // The tags are the script's own: nothing is drawn differently.
    if (const auto o = operand(argTagA)) r.tagA = applied(*o, r.tagA);
    if (const auto o = operand(argTagB)) r.tagB = applied(*o, r.tagB);
    return 0;
}

}  // namespace

int nameLayer(NamedLayer& out) { return nameLayerAt(argPath, argNumber, out); }

int nameLayerAt(uint32_t pathArgument, uint32_t numberArgument, NamedLayer& out)
{
    std::string text;
    if (textArgument(pathArgument, text) < 0) return -1;
    if (const auto number = argumentValue(numberArgument)) text = numberedName(text, *number);
    const int kind = resolveLayerPath(text, out.path);
    if (kind < 0) return -1;
    out.isSet = kind == 1;
    out.node = out.path.empty() ? nullptr
                                : findNode(layerTree().root.get(), out.path, out.isSet ? FindMode::Set : FindMode::Leaf);
    return 0;
}

int findNamedLayer(TreeNode*& node)
{
    NamedLayer named;
    if (nameLayer(named) != 0) return -1;
    node = named.node;
    return 0;
}

int32_t layerHandler()
{
    if (fetchArguments(slotLayer) != 0) return -1;
    NamedLayer named;
    if (nameLayer(named) != 0) return -1;
    const std::string& path = named.path;
    const int kind = named.isSet ? 1 : 0;
    TreeNode* node = named.node;

    // The order, re-linked at once on a node that exists.
    std::optional<int64_t> order;
    bool relinked = false;
    if (const auto o = operand(argOrder)) {
        order = applyOperatorMin(o->op, node ? node->order : 1, o->value, 1);
        if (node) relinked = setOrder(node, *order) != 0;
    }

    bool created = false;
    if (!node) {
        const int made = createMissing(path, kind, order, node);
        if (made <= 0) return made;
        created = true;
    }
    LayerRecord* r = layerRecord(node);
    if (!r) return 0;
    Change c{node, *r};
    // A new node has not been drawn yet; a re-linked one is drawn in a new
    // place among its siblings.
    c.oldAreaMarked = created;
    c.changed = created || relinked;
    if (changeLayer(c, path, created) != 0) return -1;

    // The area the node covers now.
    if (c.changed) {
        if (node->kind == SetNode)
            invalidateSet(node);
        else
            invalidateLayer(node);
    }
    return 0;
}

int32_t optionSwitchHandler()
{
    if (fetchArguments(slotOptions) != 0) return -1;
    // Switch k is argument k + 2, so the argument numbers reach switch 97.
    auto& switches = engine().core.optionSwitches;
    for (uint32_t k = 1; k + 2 < argumentNumbers && k < switches.size(); ++k)
        if (const auto o = operand(k + 2)) switches[k] = o->value;
    return 0;
}

}  // namespace kv
