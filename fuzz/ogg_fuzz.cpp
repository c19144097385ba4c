// Arbitrary bytes as an Ogg Vorbis file image, played through the engine's
// stream: the first 7 bytes choose the start, the loop points and the
// passes; the rest is the file, opened through the memory callbacks, sought
// and refilled half a buffer at a time until the last pass is decoded.
// Whatever the file says, every read stays inside it and no refill writes
// outside its half.
#include "core/engine.h"
#include "sound/sound.h"

#include <algorithm>
#include <cstdint>

// libvorbisfile 1.3.7 keeps 8 bytes of a stream whose headers it refuses;
// the engine meets that once, as the run ends with -1030, so only the
// library's own leaks are let pass.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\n"; }

namespace {

int16_t at16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kv::Engine engine;
    kv::EngineScope scope(engine);
    if (size < 7) return 0;
    kv::SoundChannel c;
    c.format = kv::FormatOgg;
    c.fileImage.assign(data + 7, data + size);
    if (kv::openSoundImage(c, false) != 0) return 0;
    if (c.format != kv::FormatOgg || c.waveFormat.bitsPerSample != 16) __builtin_trap();
    // Milliseconds as the sound command's operations take them.
    const int32_t start = at16(data), loopStart = at16(data + 2) * 4, loopEnd = at16(data + 4) * 4;
    c.loopStart = loopStart >= 0 && loopStart < c.length ? loopStart : 0;
    if (loopEnd > 0) c.loopEnd = static_cast<int32_t>(std::min<int64_t>(loopEnd, c.length));
    c.decoderPassesLeft = 1 + data[6] % 3;
    if (kv::seekStream(c, start < c.length ? start : 0) != 0) return 0;
    // A pause half-way through goes on from the byte it stopped at.
    const int halves = 2000, pauseAt = data[6] / 3 % 8;
    for (int i = 0; i < halves && !c.decoderFinished; ++i) {
        c.writeOffset = i % 2 ? c.bufferBytes / 2 : 0;
        if (kv::refillHalf(c) != 0) return 0;
        if (c.carryLength < 0 || c.carryLength > 4096 || c.silenceGap < 0) __builtin_trap();
        if (i == pauseAt && kv::seekStreamBytes(c, c.decodedBytes) != 0) return 0;
    }
    return 0;
}
