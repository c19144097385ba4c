// Ogg Vorbis files of 16-bit PCM, and sounds made of plain notes, so that
// tests and games get their sound without stored files.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv::tools {

struct OggContent {
    uint16_t channels = 2;
    uint32_t rate = 44100;
    std::vector<int16_t> samples;  // interleaved frames
    float quality = 0.4f;          // the encoder's -0.1..1
    int serial = 1;                // the logical stream's serial number
};

struct SoundError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One logical stream. Two files joined make a chained one. Throws
// SoundError when the encoder refuses the format.
std::vector<uint8_t> writeOgg(const OggContent& ogg);

// Notes one after another, each written HZ:MS or HZ:MS:LEVEL (LEVEL 0-100,
// 50 unless given; HZ 0 is a rest): sine tones with a 5 ms rise and fall,
// the same on every channel. Throws SoundError naming a note it does not
// understand.
std::vector<int16_t> playNotes(uint32_t rate, uint16_t channels, const std::vector<std::string>& notes);

}  // namespace kv::tools
