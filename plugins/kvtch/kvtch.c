/* Touch gestures: a quick tap of two fingers that stay put is a click. */
#include "kvtch.h"

#define TAP_MS 300
#define TAP_TRAVEL 16

KV_PLUGIN_EXPORT int32_t KVTCH_AbiVersion(void) { return KV_PLUGIN_ABI_VERSION; }

KV_PLUGIN_EXPORT int32_t KVTCH_DLLVersion(void) { return 1; }

KV_PLUGIN_EXPORT int32_t KVTCH_DecodeGesture(const KvTouchGesture* g)
{
    if (!g || g->size < sizeof(KvTouchGesture)) return 0;
    return g->fingers == 2 && g->durationMs <= TAP_MS && g->travel <= TAP_TRAVEL;
}

KV_PLUGIN_EXPORT int32_t KVTCH_RegisterTouchWindow(int32_t window) { return window >= 0 && window < 4 ? 0 : -1; }

KV_PLUGIN_EXPORT int32_t KVTCH_UnregisterTouchWindow(int32_t window) { return window >= 0 && window < 4 ? 0 : -1; }

/* SDL reports touches from any device it finds; the engine does not ask. */
KV_PLUGIN_EXPORT int32_t KVTCH_TouchInfo(void) { return 0; }
