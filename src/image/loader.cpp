#include "image/loader.h"

#include "core/engine.h"
#include "image/decoders.h"

namespace kv {

namespace {

// A model file becomes a 2 x 2 transparent picture; drawing the model itself
// needs the model plug-in, which this build does not load.
int decodeModel(ImageBytes, std::string_view name, DecodedImage& out)
{
    if (!allocImage(out.image, 2, 2, false, name)) return -1;
    out.image.clear();
    out.hasAlpha = true;
    return 0;
}

// PSD pictures are refused, with their name.
int refusePsd(ImageBytes, std::string_view name, DecodedImage&)
{
    reportError(100220, 0, name);
    return -1;
}

using Decoder = int (*)(ImageBytes, std::string_view, DecodedImage&);

Decoder decoderFor(uint8_t kind)
{
    switch (kind) {
    case KindBmp: return decodeBmp;
    case KindGif: return decodeGif;
    case KindPng: return decodePng;
    case KindJpeg: return decodeJpeg;
    case KindKcg: return decodeKcg;
    case KindWebp: return decodeWebp;
    case KindPsd: return refusePsd;
    case KindPsb: return decodeModel;
    default: return nullptr;
    }
}

}  // namespace

int decodeImage(uint8_t kind, ImageBytes file, std::string_view name, DecodedImage& out)
{
    Decoder decode = decoderFor(kind);
    if (!decode) {
        reportError(100030, 0, name);
        return -1;
    }
    return decode(file, name, out);
}

int findImageFile(FileRequest& request, std::string& name) { return findMediaFile(request, name, MediaKind::Image); }

int loadImageIntoLayer(LayerRecord& record, std::string_view imageName)
{
    if (imageName.empty()) return resetToDot(record) ? 0 : -1;
    std::string name(imageName);
    FileRequest request;
    int found = findImageFile(request, name);
    if (found < 0) return -1;
    if (found == 1) return resetToDot(record) ? 0 : -1;

    // An unknown type is refused before the file is read.
    DecodedImage decoded;
    if (!decoderFor(request.kind)) return decodeImage(request.kind, {}, name, decoded);
    // A cached file is decoded where it is, without a copy of its bytes.
    ImageBytes file;
    if (viewFoundFile(request, name, file) != 0) return -1;
    if (decodeImage(request.kind, file, name, decoded) != 0) return -1;
    replaceImage(record, std::move(decoded.image), decoded.hasAlpha, decoded.opaque);
    return 0;
}

int createDefaultLayerRecords()
{
    Engine& e = engine();
    TreeNode* root = e.trees.layers.root.get();
    TreeNode* w0 = findNode(root, "W0", FindMode::Set);
    LayerRecord* w0Record = w0 ? createLayerRecord(w0) : nullptr;
    if (!createLayerRecord(root) || !w0Record) return 1;
    const WindowRecord& window = e.windows.windows[0];
    return resizeCanvas(*w0Record, window.width, window.height, false) ? 0 : 1;
}

}  // namespace kv
