// Ogg Vorbis streams decoded from a file image in memory: opened once when
// a channel loads, sought to a time or a sample, read as 16-bit signed
// little-endian PCM, closed when the channel lets go of its sound.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace kv {

struct OggFormat {
    uint16_t channels = 0;
    uint32_t rate = 0;
    int64_t lengthMs = 0;  // the whole stream, truncated to the millisecond
};

class OggStream {
public:
    // Opens the stream over `file`, which must outlive it. 0, or -1030 not
    // an Ogg Vorbis stream, -1040 not seekable, -1045 more than one logical
    // stream (a chained file), -1050 no stream information (also a length
    // beyond what a channel can hold).
    static int open(std::span<const uint8_t> file, std::unique_ptr<OggStream>& stream, OggFormat& format);
    ~OggStream();
    OggStream(const OggStream&) = delete;
    OggStream& operator=(const OggStream&) = delete;

    // Places the decoder at `ms` and gives the sample it landed on: 0, or
    // -2020 when the stream cannot be sought there.
    int seekTime(int64_t ms, int64_t& sample);
    // Places the decoder at a sample: 0, or -3020.
    int seekSample(int64_t sample);
    // The sample the next read starts at.
    int64_t tell();
    // Decodes up to `out.size()` bytes of whole frames: the byte count, 0 at
    // the end of the stream, -90001 a hole in the data, -90002 a broken link,
    // or the decoder's own negative code.
    int read(std::span<uint8_t> out);
    // Opens the same file again at `sample`, as a fresh decoder would: 0, or
    // -3010 when it no longer opens, -3020 when it cannot be sought there.
    int reopen(int64_t sample);

    struct Decoder;  // the library's state and the memory reader

private:
    explicit OggStream(std::unique_ptr<Decoder> decoder);
    std::unique_ptr<Decoder> decoder_;
};

}  // namespace kv
