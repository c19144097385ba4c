/* ZUDAD: PNG reading. PRELOAD reads the picture and keeps it for the
 * calling thread until END; LOAD copies it out as BGRA rows. */
#ifndef KV_PLUGIN_ABI_ZUDAD_H
#define KV_PLUGIN_ABI_ZUDAD_H

#include "kvplugin.h"

#define ZUDAD_LIBRARY "ZUDAD.DLL"
#define ZUDAD_ABI_VERSION_SYMBOL "ZUDAD_AbiVersion"
#define ZUDAD_PRELOAD_SYMBOL "ZUDAD_PRELOAD" /* ordinal 1 */
#define ZUDAD_LOAD_SYMBOL "ZUDAD_LOAD"       /* ordinal 2 */
#define ZUDAD_END_SYMBOL "ZUDAD_END"         /* ordinal 3 */

#define ZUDAD_OK 0
#define ZUDAD_UNREADABLE 101
#define ZUDAD_TOO_LARGE 102
#define ZUDAD_MAX_SIDE 8192

/* noAlpha: 0 when the picture has an alpha channel (palette transparency
 * counts), 1 when it is opaque. */
typedef int32_t (*ZUDAD_PreloadFn)(const char* fileName, const uint8_t* data, uint32_t size, int32_t* width,
                                   int32_t* height, int32_t* noAlpha);
/* Writes `height` rows of BGRA pixels, `pitch` bytes apart (at least
 * width x 4). 0 on success. */
typedef int32_t (*ZUDAD_LoadFn)(uint8_t* destination, int32_t height, int32_t pitch);
typedef void (*ZUDAD_EndFn)(void);

#endif
