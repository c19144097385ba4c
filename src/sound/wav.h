// WAV files: a bounded walk over the RIFF chunks, plain PCM used in place,
// every other format converted once to 16-bit PCM, and the writer that
// makes WAV files of PCM.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kv {

struct WavInfo {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    size_t dataOffset = 0;  // the samples inside the file
    size_t dataSize = 0;
};

// Finds the format and the samples; every chunk is cut at the file's end.
// 0, or -10040 not RIFF, -10050 not WAVE, -10060 no "fmt " chunk, -10080
// no "data" chunk, -10090 a PCM format the engine cannot play (a format
// chunk under 14 bytes, bits other than 8/16/24/32, a rate outside
// 1..384000, a block align that is not channels x bits / 8).
int parseWav(std::span<const uint8_t> file, WavInfo& info);

// Decodes a file of any other format to 16-bit PCM at the file's own level.
// 0, or -10200 the decoder cannot open it, -10220 no memory for the result,
// -10310 the decoding failed.
int convertWav(std::span<const uint8_t> file, std::vector<uint8_t>& pcm, uint16_t& channels, uint32_t& rate);

// A floating-point sample (full scale 1.0) as a 16-bit one: x 32768,
// rounded, held within the 16-bit range.
short floatSample(float sample);

// A WAV file of PCM samples (8-bit unsigned, wider signed, little-endian).
std::vector<uint8_t> encodeWav(uint16_t channels, uint32_t rate, uint16_t bits, std::span<const uint8_t> pcm);

}  // namespace kv
