/* What every plug-in library of the engine shares: the export macro and the
 * version of the calling conventions. A library whose version function
 * answers another number counts as not loaded. */
#ifndef KV_PLUGIN_ABI_KVPLUGIN_H
#define KV_PLUGIN_ABI_KVPLUGIN_H

#include <stdint.h>

#define KV_PLUGIN_ABI_VERSION 1

#ifdef __cplusplus
#define KV_PLUGIN_EXTERN extern "C"
#else
#define KV_PLUGIN_EXTERN
#endif
#define KV_PLUGIN_EXPORT KV_PLUGIN_EXTERN __attribute__((visibility("default")))

typedef int32_t (*KvPluginAbiVersionFn)(void);

#endif
