/* ZEDUZ: zlib streams (RFC 1950). Results are zlib's codes: 0 success,
 * -3 data error, -4 out of memory, -5 destination too small. */
#ifndef KV_PLUGIN_ABI_ZEDUZ_H
#define KV_PLUGIN_ABI_ZEDUZ_H

#include "kvplugin.h"

#define ZEDUZ_LIBRARY "ZEDUZ.DLL"
#define ZEDUZ_ABI_VERSION_SYMBOL "ZEDUZ_AbiVersion"
#define ZEDUZ_UNCOMPRESS_SYMBOL "ZEDUZ_Uncompress" /* ordinal 1 */
#define ZEDUZ_COMPRESS_SYMBOL "ZEDUZ_Compress2"    /* ordinal 2 */

/* destinationLength: in the capacity, out the bytes written. */
typedef int32_t (*ZEDUZ_UncompressFn)(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
                                      uint32_t sourceLength);
/* level 0-9 */
typedef int32_t (*ZEDUZ_Compress2Fn)(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
                                     uint32_t sourceLength, int32_t level);

#endif
