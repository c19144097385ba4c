/* VEZUZ over Snappy's raw block format. */
#include "vezuz.h"

#include <snappy-c.h>

KV_PLUGIN_EXPORT int32_t VEZuz_AbiVersion(void) { return KV_PLUGIN_ABI_VERSION; }

/* Snappy's worst case for this length, cut to 32 bits where size_t is wider; a cut value is below
   the true worst case, so VEZuz_Compress refuses a room of that size. */
KV_PLUGIN_EXPORT uint32_t VEZuz_CompressedLength(uint32_t sourceLength)
{
    size_t n = snappy_max_compressed_length(sourceLength);
    return n > UINT32_MAX ? UINT32_MAX : (uint32_t)n;
}

KV_PLUGIN_EXPORT int32_t VEZuz_Compress(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                                        uint32_t* destinationLength)
{
    /* A null source is accepted only with length 0; a bad argument gives 1, and a library failure
       gives its nonzero snappy_status. */
    if (!destinationLength || !destination || (!source && sourceLength)) return 1;
    /* Snappy writes up to its worst case whatever the input; a smaller room
     * is refused before it is touched. */
    if (*destinationLength < snappy_max_compressed_length(sourceLength)) return SNAPPY_BUFFER_TOO_SMALL;
    /* The room goes in and the written length comes back through the same variable. */
    size_t length = *destinationLength;
    snappy_status rc = snappy_compress((const char*)source, sourceLength, (char*)destination, &length);
    if (rc != SNAPPY_OK) return rc;
    *destinationLength = (uint32_t)length;
    return 0;
}

KV_PLUGIN_EXPORT int32_t VEZuz_UncompressedLength(const uint8_t* source, uint32_t sourceLength, uint32_t* result)
{
    if (!result || (!source && sourceLength)) return 1;
    size_t length = 0;
    /* Only the length at the head of the stream is read; the rest is not checked until it is
       uncompressed. */
    snappy_status rc = snappy_uncompressed_length((const char*)source, sourceLength, &length);
    if (rc != SNAPPY_OK) return rc;
    /* Reachable where size_t is 64 bits: a header may claim more than a uint32_t holds. */
    if (length > UINT32_MAX) return SNAPPY_INVALID_INPUT;
    *result = (uint32_t)length;
    return 0;
}

KV_PLUGIN_EXPORT int32_t VEZuz_Uncompress(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                                          uint32_t* destinationLength)
{
    if (!destinationLength || (!source && sourceLength)) return 1;
    size_t needed = 0;
    snappy_status rc = snappy_uncompressed_length((const char*)source, sourceLength, &needed);
    if (rc != SNAPPY_OK) return rc;
    if (needed > *destinationLength) return SNAPPY_BUFFER_TOO_SMALL;
    /* A null destination passes only for a stream that uncompresses to nothing. */
    if (needed && !destination) return 1;
    size_t length = *destinationLength;
    rc = snappy_uncompress((const char*)source, sourceLength, (char*)destination, &length);
    if (rc != SNAPPY_OK) return rc;
    *destinationLength = (uint32_t)length;
    return 0;
}
