/* KVWBP: WebP pictures. Entries may be called from several threads at once.
 * Pixels are BGRA with straight alpha, rows width x 4 bytes apart. */
#ifndef KV_PLUGIN_ABI_KVWBP_H
#define KV_PLUGIN_ABI_KVWBP_H

#include "kvplugin.h"

#define KVWBP_LIBRARY "KVWBP.DLL"
#define KVWBP_ABI_VERSION_SYMBOL "KVWBP_AbiVersion"
#define KVWBP_VERSION_SYMBOL "KVWBP_Version" /* ordinal 1 */
#define KVWBP_INFO_SYMBOL "KVWBP_Info"       /* ordinal 2 */
#define KVWBP_DECODE_SYMBOL "KVWBP_Decode"   /* ordinal 3 */

/* The codec's own version number; the engine takes it but never calls it. */
typedef int32_t (*KVWBP_VersionFn)(void);
/* The picture's size from its header; 0 on success. */
typedef int32_t (*KVWBP_InfoFn)(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height);
/* Decodes a still picture of exactly width x height into `destination`
 * (width x height x 4 bytes); 0 on success. Another size, an animation or a
 * damaged stream is a failure, which may leave the destination partly
 * written. */
typedef int32_t (*KVWBP_DecodeFn)(const uint8_t* data, uint8_t* destination, uint32_t size, int32_t width,
                                  int32_t height);

#endif
