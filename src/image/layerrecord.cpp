/*
 * Creates, sizes and refills the layer records that hang off layer-tree nodes as their payload.
 * createLayerRecord attaches a fresh shared record, and layerRecord finds it again by a dynamic
 * cast. createCanvasSet builds a set node, gives it a record and sizes its canvas, freeing the
 * node if either step fails. replaceImage keeps the size fields in step with each new image, and
 * resetToDot uses it for the 1 x 1 placeholder.
 */
#include "image/layerrecord.h"

#include "core/engine.h"

#include <new>

namespace kv {

LayerRecord* layerRecord(const TreeNode* node)
{
    return node ? dynamic_cast<LayerRecord*>(node->payload.get()) : nullptr;
}

LayerRecord* createLayerRecord(TreeNode* node)
{
    auto record = std::shared_ptr<LayerRecord>(new (std::nothrow) LayerRecord);
    if (!record) {
        reportError(100010, 0);
        return nullptr;
    }
    node->payload = record;
    return record.get();
}

bool resizeCanvas(LayerRecord& record, int32_t width, int32_t height, bool quiet)
{
    Image canvas;
    // A 0 x 0 canvas skips allocation and keeps an empty Image; a failed allocation returns before
    // the record is touched.
    if ((width != 0 || height != 0) && !allocImage(canvas, width, height, quiet, "canvas")) return false;
    canvas.clear();
    record.image = std::move(canvas);
    record.width = record.sourceWidth = width;
    record.height = record.sourceHeight = height;
    record.fullRedraw = 1;
    record.needsRecompose = 1;
    record.dirtyLeft = record.dirtyTop = 0;
    // For 0 x 0 the right and bottom edges become -1, below left and top.
    record.dirtyRight = width - 1;
    record.dirtyBottom = height - 1;
    return true;
}

TreeNode* createCanvasSet(std::string_view path, int32_t width, int32_t height, int64_t order)
{
    TreeNode* node = createNode(engine().trees.layers.root.get(), path, SetNode, order);
    if (!node) return nullptr;
    LayerRecord* record = createLayerRecord(node);
    if (!record || !resizeCanvas(*record, width, height, false)) {
        freeNode(node);
        return nullptr;
    }
    return node;
}

void replaceImage(LayerRecord& record, Image image, bool hasAlpha, bool opaque)
{
    if (!opaque) normaliseTransparent({image.pixels(), image.pixelCount()});
    record.width = record.sourceWidth = image.width();
    record.height = record.sourceHeight = image.height();
    record.hasAlpha = hasAlpha ? 1 : 0;
    record.image = std::move(image);
}

bool resetToDot(LayerRecord& record)
{
    Image dot;
    if (!allocImage(dot, 1, 1, false, "")) return false;
    dot.pixels()[0] = 0;
    replaceImage(record, std::move(dot), true);
    return true;
}

}  // namespace kv
