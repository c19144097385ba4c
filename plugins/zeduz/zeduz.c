/* ZEDUZ over zlib: uncompress and compress2 with zlib's result codes. */
#include "zeduz.h"

#include <zlib.h>

KV_PLUGIN_EXPORT int32_t ZEDUZ_AbiVersion(void) { return KV_PLUGIN_ABI_VERSION; }

KV_PLUGIN_EXPORT int32_t ZEDUZ_Uncompress(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
                                          uint32_t sourceLength)
{
    /* A null destination is allowed only with a room of 0, and a null source only with length 0;
       zlib's code goes back unchanged, with Z_OK meaning success. */
    if (!destinationLength || (!destination && *destinationLength) || (!source && sourceLength)) return Z_STREAM_ERROR;
    uLongf length = *destinationLength;
    int rc = uncompress(destination, &length, source, sourceLength);
    *destinationLength = (uint32_t)length;
    return rc;
}

KV_PLUGIN_EXPORT int32_t ZEDUZ_Compress2(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
                                         uint32_t sourceLength, int32_t level)
{
    if (!destinationLength || (!destination && *destinationLength) || (!source && sourceLength)) return Z_STREAM_ERROR;
    uLongf length = *destinationLength;
    /* zlib refuses a level outside -1..9 with Z_STREAM_ERROR and a room that is too small with
       Z_BUF_ERROR. */
    int rc = compress2(destination, &length, source, sourceLength, level);
    *destinationLength = (uint32_t)length;
    return rc;
}
