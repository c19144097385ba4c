// Arbitrary bytes as a WAV file: the chunk walk, and the conversion of a
// format other than PCM. Whatever the file says, every read stays inside
// it and nothing larger than the file's own data is made of plain PCM.
#include "sound/wav.h"

#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> file(data, size);
    kv::WavInfo info;
    if (kv::parseWav(file, info) != 0) return 0;
    if (info.dataOffset + info.dataSize > size) __builtin_trap();
    if (info.formatTag == 1) {
        // The samples as the stream reads them.
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < info.dataSize; ++i) sum = static_cast<uint8_t>(sum + data[info.dataOffset + i]);
        return 0;
    }
    std::vector<uint8_t> pcm;
    uint16_t channels = 0;
    uint32_t rate = 0;
    if (kv::convertWav(file, pcm, channels, rate) == 0 && (channels < 1 || channels > 2 || pcm.size() % (2u * channels)))
        __builtin_trap();
    return 0;
}
