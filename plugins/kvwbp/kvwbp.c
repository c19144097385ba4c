/* KVWBP over libwebp. libwebp keeps no shared state while decoding, so the
 * entries are safe to call from several threads at once. */
#include "kvwbp.h"

#include <webp/decode.h>

KV_PLUGIN_EXPORT int32_t KVWBP_AbiVersion(void) { return KV_PLUGIN_ABI_VERSION; }

KV_PLUGIN_EXPORT int32_t KVWBP_Version(void) { return WebPGetDecoderVersion(); }

KV_PLUGIN_EXPORT int32_t KVWBP_Info(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height)
{
    if (!data || !width || !height) return 1;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) return 1;
    *width = features.width;
    *height = features.height;
    return 0;
}

KV_PLUGIN_EXPORT int32_t KVWBP_Decode(const uint8_t* data, uint8_t* destination, uint32_t size, int32_t width,
                                      int32_t height)
{
    if (!data || !destination || width <= 0 || height <= 0) return 1;
    /* The destination holds exactly the size the caller expects; a stream of
     * another size is refused before anything is written. */
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK || features.has_animation ||
        features.width != width || features.height != height)
        return 1;
    size_t stride = (size_t)width * 4;
    size_t bytes = stride * (size_t)height;
    return WebPDecodeBGRAInto(data, size, destination, bytes, (int)stride) ? 0 : 1;
}
