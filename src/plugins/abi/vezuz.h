/* VEZUZ: the block codec. 0 is success, anything else failure. */
#ifndef KV_PLUGIN_ABI_VEZUZ_H
#define KV_PLUGIN_ABI_VEZUZ_H

#include "kvplugin.h"

#define VEZUZ_LIBRARY "VEZUZ.DLL"
#define VEZUZ_ABI_VERSION_SYMBOL "VEZuz_AbiVersion"
#define VEZUZ_COMPRESS_SYMBOL "VEZuz_Compress"
#define VEZUZ_UNCOMPRESS_SYMBOL "VEZuz_Uncompress"
#define VEZUZ_COMPRESSED_LENGTH_SYMBOL "VEZuz_CompressedLength"
#define VEZUZ_UNCOMPRESSED_LENGTH_SYMBOL "VEZuz_UncompressedLength"

/* destinationLength: in the capacity (at least VEZuz_CompressedLength of
 * sourceLength), out the bytes written. */
typedef int32_t (*VEZuz_CompressFn)(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                                    uint32_t* destinationLength);
/* destinationLength: in the capacity, never written past; out the bytes
 * written. Corrupt input or too little room is a failure. */
typedef int32_t (*VEZuz_UncompressFn)(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                                      uint32_t* destinationLength);
/* The largest compressed length of an input of sourceLength bytes. */
typedef uint32_t (*VEZuz_CompressedLengthFn)(uint32_t sourceLength);
/* The length that uncompressing `source` gives, read from its header. */
typedef int32_t (*VEZuz_UncompressedLengthFn)(const uint8_t* source, uint32_t sourceLength, uint32_t* result);

#endif
