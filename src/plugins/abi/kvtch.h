/* KVTCH: touch gestures. The engine calls only the decoder; the other entries
 * are looked up and kept for a game's own use. */
#ifndef KV_PLUGIN_ABI_KVTCH_H
#define KV_PLUGIN_ABI_KVTCH_H

#include "kvplugin.h"

#define KVTCH_LIBRARY "kvtch.dll"
#define KVTCH_ABI_VERSION_SYMBOL "KVTCH_AbiVersion"
#define KVTCH_DLL_VERSION_SYMBOL "KVTCH_DLLVersion"
#define KVTCH_DECODE_GESTURE_SYMBOL "KVTCH_DecodeGesture"
#define KVTCH_REGISTER_TOUCH_WINDOW_SYMBOL "KVTCH_RegisterTouchWindow"
#define KVTCH_UNREGISTER_TOUCH_WINDOW_SYMBOL "KVTCH_UnregisterTouchWindow"
#define KVTCH_TOUCH_INFO_SYMBOL "KVTCH_TouchInfo"

/* One gesture: the fingers on a window from the first touch to the last
 * lift. */
typedef struct KvTouchGesture {
    uint32_t size;       /* sizeof(KvTouchGesture) */
    int32_t fingers;     /* the most fingers down at once */
    int32_t x, y;        /* the centre of where the fingers came down, client pixels */
    uint32_t durationMs; /* from the first touch to the last lift */
    int32_t travel;      /* the farthest any finger moved, pixels */
} KvTouchGesture;

typedef int32_t (*KVTCH_DLLVersionFn)(void);
/* Non-zero when the gesture acts as a left click at its place. */
typedef int32_t (*KVTCH_DecodeGestureFn)(const KvTouchGesture* gesture);
/* A window (the engine's window number) to take touches from; 0 on success. */
typedef int32_t (*KVTCH_RegisterTouchWindowFn)(int32_t window);
typedef int32_t (*KVTCH_UnregisterTouchWindowFn)(int32_t window);
/* Bit 0: the system has a touch screen. */
typedef int32_t (*KVTCH_TouchInfoFn)(void);

#endif
