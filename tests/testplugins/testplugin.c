/* Plug-ins with parts left out, for the load messages: each WITH_<symbol>
 * definition exports that entry, ABI sets the version answered. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

#ifndef ABI
#define ABI 1
#endif

#ifdef PREFIX_ZEDUZ
EXPORT int32_t ZEDUZ_AbiVersion(void) { return ABI; }
#endif
#ifdef PREFIX_VEZUZ
EXPORT int32_t VEZuz_AbiVersion(void) { return ABI; }
#endif
#ifdef PREFIX_ZUDAD
EXPORT int32_t ZUDAD_AbiVersion(void) { return ABI; }
#endif

#define ENTRY(name) EXPORT int32_t name(void) { return -1; }
#ifdef WITH_ZEDUZ_Uncompress
ENTRY(ZEDUZ_Uncompress)
#endif
#ifdef WITH_ZEDUZ_Compress2
ENTRY(ZEDUZ_Compress2)
#endif
#ifdef WITH_VEZuz_Compress
ENTRY(VEZuz_Compress)
#endif
#ifdef WITH_VEZuz_Uncompress
ENTRY(VEZuz_Uncompress)
#endif
#ifdef WITH_VEZuz_CompressedLength
ENTRY(VEZuz_CompressedLength)
#endif
#ifdef WITH_VEZuz_UncompressedLength
ENTRY(VEZuz_UncompressedLength)
#endif
#ifdef WITH_ZUDAD_PRELOAD
ENTRY(ZUDAD_PRELOAD)
#endif
#ifdef WITH_ZUDAD_LOAD
ENTRY(ZUDAD_LOAD)
#endif
#ifdef WITH_ZUDAD_END
ENTRY(ZUDAD_END)
#endif
